// The only unit that knows FFmpeg: an MP4 file with H.264 (Debian's libavcodec encodes it with
// libx264), or MPEG-4 Part 2 where no H.264 encoder is there.
#include "app/filmwriter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QLoggingCategory>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

bool filmVideoAvailable()
{
    return true;
}

namespace {

Q_LOGGING_CATEGORY(lcFfmpeg, "quarnel.ffmpeg", QtWarningMsg)

// The libraries' own chatter (the encoder's settings, its statistics) goes to the Qt log
// category quarnel.ffmpeg instead of standard error; the failures that matter come back as codes.
void logToQt(void *, int level, const char *format, va_list arguments)
{
    // The library hands messages of each level to a callback of one's own, so the level has to be
    // checked here.
    if (level > av_log_get_level())
        return;
    char line[1024];
    // A longer message is cut to 1023 bytes and its terminator.
    vsnprintf(line, sizeof line, format, arguments);
    QString text = QString::fromUtf8(line).trimmed();
    if (!text.isEmpty())
        qCDebug(lcFfmpeg).noquote() << text;
}

std::string ffmpegError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Goes through open(), one addFrame() per picture and then finish() or abandon(). The library
// pointers start as null, so close() can clean up after an open() that stopped at any step. The
// flag finished means that the destructor has no temporary file to remove: finish() sets it after
// the rename, abandon() after its own removal.
class VideoFilm : public FilmWriter
{
public:
    ~VideoFilm() override
    {
        close();
        if (!finished && !temporary.empty())
            std::remove(temporary.c_str());
    }

    // A failing step only gives its reason and returns false. What was set up by then is freed by
    // the destructor when startVideoFilm() drops the object.
    bool open(const std::string &target, int w, int h, int fps, std::string &reason)
    {
        path = target;
        width = w;
        height = h;
        // 4:2:0 chroma needs even sides.
        if (w % 2 || h % 2) {
            reason = "a video needs an even width and height, not " + std::to_string(w) + " x " + std::to_string(h);
            return false;
        }
        // Written beside the film under a name of its own, so that nothing stands under the film's
        // name before it is complete.
        const size_t slash = target.rfind('/');
        // The same folder means the same file system, which the rename in finish() needs.
        // "dir/turn.mp4" gives the pattern "dir/.turn.mp4.quarnel-tmp-XXXXXX"; a bare "turn.mp4"
        // gives "./.turn.mp4.quarnel-tmp-XXXXXX".
        const std::string folder = slash == std::string::npos ? std::string(".") : target.substr(0, slash);
        const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
        std::string pattern = folder + "/." + base + ".quarnel-tmp-XXXXXX";
        // mkstemp writes the name it chose over the X characters, so it needs a writable buffer
        // with a terminator.
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = mkstemp(name.data());
        if (fd < 0) {
            reason = std::string("cannot create a file in its folder: ") + strerror(errno);
            return false;
        }
        // The film gets the permissions an ordinary new file gets, not mkstemp's private ones.
        const mode_t mask = umask(0);
        // The mask can only be read by setting one, so it is put back at once. With a mask of 022
        // the file gets 0644.
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        ::close(fd);
        // Set only once the file exists, as a name in here is what the destructor and abandon()
        // remove.
        temporary = name.data();

        // The format is named outright because the temporary name does not end in .mp4 and would
        // tell the library nothing.
        int status = avformat_alloc_output_context2(&format, nullptr, "mp4", temporary.c_str());
        if (status < 0 || !format) {
            reason = "no MP4 muxer: " + ffmpegError(status);
            return false;
        }
        // libx264 comes first, then whatever other H.264 encoder the library has, and MPEG-4 only
        // when there is none.
        const AVCodec *encoder = avcodec_find_encoder_by_name("libx264");
        if (!encoder)
            encoder = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!encoder) {
            encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
            fellBack = true;
        }
        if (!encoder) {
            reason = "FFmpeg's libraries have neither an H.264 nor an MPEG-4 encoder";
            return false;
        }
        stream = avformat_new_stream(format, nullptr);
        context = avcodec_alloc_context3(encoder);
        if (!stream || !context) {
            reason = "out of memory";
            return false;
        }
        context->width = w;
        context->height = h;
        // One tick is one frame, so a frame's number is its time stamp: at 30 per second, frame 45
        // is shown at 1.5 seconds.
        context->time_base = AVRational{1, fps};
        context->framerate = AVRational{fps, 1};
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        // A key frame at least once a second, so that players can jump to a place without decoding
        // from far back.
        context->gop_size = fps;
        // What the conversion below writes: BT.601 in the limited range.
        context->color_range = AVCOL_RANGE_MPEG;
        context->colorspace = AVCOL_SPC_SMPTE170M;
        // MP4 keeps the codec's parameters once in its header and not in the stream. The flag must
        // be set before the encoder is opened, as that is when they are produced.
        if (format->oformat->flags & AVFMT_GLOBALHEADER)
            context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if (encoder->id == AV_CODEC_ID_H264) {
            // Close to visually lossless, the usual choice for slides of rendered pictures.
            av_opt_set(context->priv_data, "preset", "medium", 0);
            av_opt_set(context->priv_data, "crf", "18", 0);
        } else {
            // A quarter of a bit per pixel: 1280 x 720 at 30 per second gives 6912000 bits a
            // second. The cast comes first so that the product is worked out in 64 bits.
            context->bit_rate = int64_t(w) * h * fps / 4;
        }
        status = avcodec_open2(context, encoder, nullptr);
        if (status < 0) {
            reason = std::string("the encoder ") + encoder->name + " does not start: " + ffmpegError(status);
            return false;
        }
        codecName = encoder->id == AV_CODEC_ID_H264 ? "h264" : encoder->name;
        // Copied after the encoder is opened, since opening fills in the parameters that the
        // header needs.
        avcodec_parameters_from_context(stream->codecpar, context);
        // Only a proposal: the muxer may choose another time base when it writes the header, which
        // is why encode() rescales the time stamps.
        stream->time_base = context->time_base;
        status = avio_open(&format->pb, temporary.c_str(), AVIO_FLAG_WRITE);
        if (status < 0) {
            reason = "cannot write: " + ffmpegError(status);
            return false;
        }
        status = avformat_write_header(format, nullptr);
        if (status < 0) {
            reason = "cannot write the header: " + ffmpegError(status);
            return false;
        }
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (!frame || !packet) {
            reason = "out of memory";
            return false;
        }
        frame->format = context->pix_fmt;
        frame->width = w;
        frame->height = h;
        // The format, width and height must be set by now, as the size of the buffers follows from
        // them.
        if (av_frame_get_buffer(frame, 0) < 0) {
            reason = "out of memory";
            return false;
        }
        // The size stays the same on both sides; only the colours are converted.
        scaler = sws_getContext(w, h, AV_PIX_FMT_RGBA, w, h, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                nullptr);
        if (!scaler) {
            reason = "no colour conversion from RGBA to YUV 4:2:0";
            return false;
        }
        return true;
    }

    bool addFrame(const unsigned char *rgba, std::string &reason) override
    {
        // The encoder may still hold the buffer of an earlier frame. In that case the frame gets a
        // new one, so the picture being encoded is not overwritten.
        int status = av_frame_make_writable(frame);
        if (status < 0) {
            reason = ffmpegError(status);
            return false;
        }
        // The rows come bottom first: the conversion walks them from the last with a negative stride.
        const uint8_t *source[1] = {rgba + size_t(height - 1) * width * 4};
        // For 1280 x 720 the source starts at byte 719 x 5120 = 3681280, the top row, and each
        // step goes back 5120 bytes.
        const int stride[1] = {-width * 4};
        sws_scale(scaler, source, stride, 0, height, frame->data, frame->linesize);
        frame->pts = framesSent++;
        return encode(frame, reason);
    }

    // The order matters: the encoder is drained, the trailer written, the file closed and only
    // then renamed. A failure at any step leaves finished false, so the temporary file is still
    // removed.
    bool finish(std::string &reason) override
    {
        if (!encode(nullptr, reason))
            return false;
        int status = av_write_trailer(format);
        if (status < 0) {
            reason = "cannot complete the file: " + ffmpegError(status);
            return false;
        }
        // Closing writes out what is still buffered, so an error such as a full disk may show only
        // here. It also sets pb to null, which keeps close() from closing it again.
        status = avio_closep(&format->pb);
        if (status < 0) {
            reason = "cannot complete the file: " + ffmpegError(status);
            return false;
        }
        // Replaces a file that already has the film's name, in one step.
        if (std::rename(temporary.c_str(), path.c_str()) != 0) {
            reason = std::string("cannot give the film its name: ") + strerror(errno);
            return false;
        }
        finished = true;
        close();
        return true;
    }

    std::vector<std::string> abandon() override
    {
        close();
        std::vector<std::string> left;
        // A file that is gone already does not count as left behind. errno is read only when
        // remove() has failed.
        if (!finished && !temporary.empty() && std::remove(temporary.c_str()) != 0 && errno != ENOENT)
            left.push_back(temporary);
        temporary.clear();
        finished = true;
        return left;
    }

    std::vector<std::string> files() const override { return {path}; }
    std::string codec() const override { return codecName; }
    bool codecFellBack() const override { return fellBack; }

private:
    // Sends one frame, then writes out each packet that is ready. A frame may give no packet at
    // first and several later, as encoders hold frames back. A null input tells the encoder that
    // no more frames come, and the loop then runs until the held ones are out.
    bool encode(AVFrame *input, std::string &reason)
    {
        int status = avcodec_send_frame(context, input);
        if (status < 0) {
            reason = "the encoder refused a frame: " + ffmpegError(status);
            return false;
        }
        for (;;) {
            status = avcodec_receive_packet(context, packet);
            // EAGAIN means that the encoder wants another frame first, EOF that it is drained;
            // both are the normal end of the loop.
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return true;
            if (status < 0) {
                reason = "the encoder failed: " + ffmpegError(status);
                return false;
            }
            // From frames to the stream's own ticks: with a stream time base of 1/15360 and 30
            // frames a second, one frame is 512 ticks.
            av_packet_rescale_ts(packet, context->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // Takes over the packet's data and leaves the packet blank, so the next round can use
            // it again.
            status = av_interleaved_write_frame(format, packet);
            if (status < 0) {
                reason = "cannot write: " + ffmpegError(status);
                return false;
            }
        }
    }

    // May run more than once, as finish() or abandon() calls it before the destructor does: each
    // pointer is null after it is freed, and the free calls accept null.
    void close()
    {
        sws_freeContext(scaler);
        scaler = nullptr;
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        if (format) {
            // Freeing the format context does not close the file, so that has to come first.
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }

    std::string path, temporary, codecName;
    int width = 0, height = 0;
    // Also the time stamp of the next frame.
    int64_t framesSent = 0;
    bool fellBack = false;
    bool finished = false;
    AVFormatContext *format = nullptr;
    // Owned by format and freed with it.
    AVStream *stream = nullptr;
    AVCodecContext *context = nullptr;
    AVFrame *frame = nullptr;
    AVPacket *packet = nullptr;
    SwsContext *scaler = nullptr;
};

} // namespace

std::unique_ptr<FilmWriter> startVideoFilm(const std::string &path, int width, int height, int framesPerSecond,
                                           std::string &reason)
{
    // The callback holds for the whole process. It is set before open() so that messages from
    // starting the encoder go through it too.
    av_log_set_callback(logToQt);
    auto film = std::make_unique<VideoFilm>();
    if (!film->open(path, width, height, framesPerSecond, reason))
        return nullptr;
    return film;
}
