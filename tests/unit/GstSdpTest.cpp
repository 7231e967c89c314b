#include "WebRTC/GstEncoderGroup.h"
#include "WebRTC/GstSdp.h"

#include <gtest/gtest.h>

using namespace rtc::gst;

namespace {
QString answer(const QString& videoLine, const QString& extra = {})
{
    return QStringLiteral("v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n") + videoLine
        + QStringLiteral("\r\na=mid:video0\r\na=rtpmap:102 H264/90000\r\na=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\n")
        + QStringLiteral("m=application 9 UDP/DTLS/SCTP webrtc-datachannel\r\na=mid:application1\r\n") + extra;
}
} // namespace

TEST(GstSdpTest, AnsweredCodecIsTheFirstFormatOfTheVideoLine)
{
    EXPECT_EQ(answeredCodec(answer("m=video 9 UDP/TLS/RTP/SAVPF 102 96")), Codec::H264);
    EXPECT_EQ(answeredCodec(answer("m=video 9 UDP/TLS/RTP/SAVPF 96 102")), Codec::VP8);
    // Rejected video, an unknown first format, garbage: no codec to send.
    EXPECT_EQ(answeredCodec(answer("m=video 0 UDP/TLS/RTP/SAVPF 96")), std::nullopt);
    EXPECT_EQ(answeredCodec(answer("m=video 9 UDP/TLS/RTP/SAVPF 97 96")), std::nullopt);
    EXPECT_EQ(answeredCodec(answer("m=video 9 UDP/TLS/RTP/SAVPF x")), std::nullopt);
    EXPECT_EQ(answeredCodec(QStringLiteral("not sdp")), std::nullopt);
    EXPECT_EQ(answeredCodec(QString()), std::nullopt);
    // Lower-case names and LF-only line ends are fine.
    EXPECT_EQ(answeredCodec(QStringLiteral("v=0\nm=video 9 RTP/SAVPF 100\na=rtpmap:100 vp8/90000\n")), Codec::VP8);
}

TEST(GstSdpTest, MaxMessageSizeComesFromTheAttribute)
{
    EXPECT_EQ(maxMessageSize(answer("m=video 9 UDP/TLS/RTP/SAVPF 96")), std::nullopt);
    EXPECT_EQ(maxMessageSize(answer("m=video 9 UDP/TLS/RTP/SAVPF 96", "a=max-message-size:262144\r\n")), 262144u);
    EXPECT_EQ(maxMessageSize(answer("m=video 9 UDP/TLS/RTP/SAVPF 96", "a=max-message-size:0\r\n")), 0u);
    EXPECT_EQ(maxMessageSize(answer("m=video 9 UDP/TLS/RTP/SAVPF 96", "a=max-message-size:lots\r\n")), std::nullopt);
}

TEST(GstSdpTest, IceServersTakeWebrtcbinForms)
{
    const std::vector<rtc::IceServer> servers {
        { { "stun:stun.one.test:19302", "stun:stun.two.test:3478" }, std::nullopt, std::nullopt },
        { { "turn:turn.test:3478?transport=udp", "turns:turn.test:5349" }, QStringLiteral("user@x"), QStringLiteral("p:ss/word") },
        { { "http://not-ice", "nonsense" }, std::nullopt, std::nullopt },
    };
    const auto out = toGstIceServers(servers);
    EXPECT_EQ(out.stun, QStringLiteral("stun://stun.one.test:19302"));
    ASSERT_EQ(out.turn.size(), 2);
    EXPECT_EQ(out.turn[0], QStringLiteral("turn://user%40x:p%3Ass%2Fword@turn.test:3478?transport=udp"));
    EXPECT_EQ(out.turn[1], QStringLiteral("turns://user%40x:p%3Ass%2Fword@turn.test:5349"));
    EXPECT_TRUE(toGstIceServers({}).stun.isEmpty());
}

TEST(GstSdpTest, ScaledSizeIsEvenAndNeverVanishes)
{
    EXPECT_EQ(scaledSize({ 1920, 1080 }, 1.0), QSize(1920, 1080));
    EXPECT_EQ(scaledSize({ 1920, 1080 }, 2.5), QSize(768, 432));
    EXPECT_EQ(scaledSize({ 2560, 1440 }, 2.5), QSize(1024, 576));
    EXPECT_EQ(scaledSize({ 1366, 768 }, 2.5), QSize(546, 306));
    EXPECT_EQ(scaledSize({ 1280, 720 }, 0.5), QSize(1280, 720)); // never scaled up
    EXPECT_EQ(scaledSize({ 4, 4 }, 100), QSize(2, 2));
}

TEST(GstSdpTest, EveryCodecGetsItsOwnRetransmissionFormatOnce)
{
    const char* offer = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 102 96 97 98\r\na=rtpmap:102 H264/90000\r\n"
                        "a=rtpmap:96 VP8/90000\r\na=rtpmap:97 rtx/90000\r\na=fmtp:97 apt=102\r\n"
                        "a=rtpmap:98 VP9/90000\r\na=rtpmap:120 AV1/90000\r\n";
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(offer, &sdp), GST_SDP_OK);
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, 0));
    addRetransmission(media);
    addRetransmission(media); // a second pass adds nothing
    gchar* text = gst_sdp_message_as_text(sdp);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    gst_sdp_message_free(sdp);
    // H.264 keeps its 97; VP8 and VP9 get the first free types; a format with no m-line
    // entry (120) gets none.
    EXPECT_TRUE(result.contains(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 102 96 97 98 99 100\r\n"))) << qPrintable(result);
    EXPECT_TRUE(result.contains(QStringLiteral("a=rtpmap:99 rtx/90000\r\na=fmtp:99 apt=96\r\n"))) << qPrintable(result);
    EXPECT_TRUE(result.contains(QStringLiteral("a=rtpmap:100 rtx/90000\r\na=fmtp:100 apt=98\r\n"))) << qPrintable(result);
    EXPECT_EQ(result.count(QStringLiteral("apt=")), 3);
}

TEST(GstSdpTest, AHeaderExtensionIsOfferedUnderAFreeIdOnceAndReadBackFromTheVideoAnswer)
{
    const char* uri = "http://www.webrtc.org/experiments/rtp-hdrext/playout-delay";
    const char* offer = "v=0\r\no=- 1 2 IN IP4 0.0.0.0\r\ns=-\r\nt=0 0\r\n"
                        "m=video 9 UDP/TLS/RTP/SAVPF 102\r\na=rtpmap:102 H264/90000\r\n"
                        "a=extmap:1 urn:ietf:params:rtp-hdrext:sdes:mid\r\na=extmap:2/sendonly urn:x:other\r\n";
    GstSDPMessage* sdp = nullptr;
    ASSERT_EQ(gst_sdp_message_new_from_text(offer, &sdp), GST_SDP_OK);
    auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(sdp, 0));
    EXPECT_EQ(addExtension(media, uri), 3);
    EXPECT_EQ(addExtension(media, uri), 3); // already there
    gchar* text = gst_sdp_message_as_text(sdp);
    const QString result = QString::fromUtf8(text);
    g_free(text);
    EXPECT_EQ(result.count(QStringLiteral("a=extmap:3 http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\r\n")), 1)
        << qPrintable(result);
    // The one-byte form has ids 1–14 only: none left, none offered.
    for (int id = 4; id <= 14; ++id)
        gst_sdp_media_add_attribute(media, "extmap", (QByteArray::number(id) + " urn:x:" + QByteArray::number(id)).constData());
    EXPECT_FALSE(addExtension(media, "urn:x:new"));
    gst_sdp_message_free(sdp);

    // The answer's id counts, in the video section only; a refused extension is absent.
    EXPECT_EQ(answeredExtension(answer(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 102"),
                                       QStringLiteral("a=extmap:7 %1\r\n").arg(QLatin1String(uri))), uri),
              std::nullopt); // (that line sits in the data channel's section)
    EXPECT_EQ(answeredExtension(QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=extmap:5/recvonly %1\r\n").arg(QLatin1String(uri)), uri),
              5);
    EXPECT_EQ(answeredExtension(QStringLiteral("v=0\r\nm=video 9 UDP/TLS/RTP/SAVPF 102\r\na=extmap:15 %1\r\n").arg(QLatin1String(uri)), uri),
              std::nullopt);
    EXPECT_EQ(answeredExtension(answer(QStringLiteral("m=video 9 UDP/TLS/RTP/SAVPF 102")), uri), std::nullopt);
}
