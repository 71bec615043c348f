#include "host/video/h264_encoder.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <x264.h>
}

namespace jibester {

namespace {

constexpr int kBlockPixels = H264Encoder::kMacroblockPixels;
static_assert(X264_MBINFO_CONSTANT == 1, "the flags of unchanged blocks are x264's own");

// The frame x264 gave back, if any, as a packet.
bool take_output(int size, const x264_nal_t* nals, const x264_picture_t& coded,
                 H264Encoder::Packet& out) {
    out = {};
    if (size < 0) return false;
    if (size == 0) return true;
    // x264 lays a frame's units out one after the other.
    out.data = nals[0].p_payload;
    out.size = size;
    out.pts = coded.i_pts;
    out.dts = coded.i_dts;
    out.keyframe = coded.b_keyframe != 0;
    return true;
}

}  // namespace

struct H264Encoder::State {
    x264_t* x264 = nullptr;
    int csp = 0;
    int plane_count = 0;
    int blocks = 0;

    ~State() {
        if (x264) x264_encoder_close(x264);
    }
};

H264Encoder::H264Encoder(std::unique_ptr<State> state) : state_(std::move(state)) {}

H264Encoder::~H264Encoder() = default;

std::unique_ptr<H264Encoder> H264Encoder::open(const Settings& settings, std::string& error) {
    x264_param_t param;
    if (x264_param_default_preset(&param, "ultrafast", nullptr) < 0) {
        error = "x264 lacks its ultrafast preset";
        return nullptr;
    }
    const bool rgb = settings.colour == Colour::lossless_rgb;
    param.i_csp = rgb ? X264_CSP_BGRA : X264_CSP_I420;
    param.i_width = settings.width;
    param.i_height = settings.height;
    param.i_fps_num = static_cast<std::uint32_t>(settings.frames_per_second);
    param.i_fps_den = 1;
    param.i_timebase_num = 1;
    param.i_timebase_den = static_cast<std::uint32_t>(settings.frames_per_second);
    param.b_vfr_input = 0;
    // Key frames at fixed times, and a few frames in flight at most, so that
    // a file cut off holds nearly all that was recorded.
    param.i_keyint_max = settings.frames_per_keyframe;
    param.i_scenecut_threshold = 0;
    param.i_sync_lookahead = 0;
    param.i_threads = settings.threads;
    // A constant quantizer needs none of the look-ahead's analysis that a
    // constant quality does.
    param.rc.i_rc_method = X264_RC_CQP;
    param.rc.i_qp_constant = settings.quantizer;
    param.vui.i_sar_width = 1;
    param.vui.i_sar_height = 1;
    if (!rgb) {
        // Full-range RGB becomes studio-range BT.601, as swscale converts by default.
        param.vui.b_fullrange = 0;
        param.vui.i_colorprim = 6;  // SMPTE 170M, each of them
        param.vui.i_transfer = 6;
        param.vui.i_colmatrix = 6;
    }
    param.b_repeat_headers = 0;  // they go once, as the stream's extradata
    param.b_annexb = 1;
    param.analyse.b_mb_info = 1;
    param.i_log_level = X264_LOG_NONE;  // failures are told by the program, once

    auto state = std::make_unique<State>();
    state->x264 = x264_encoder_open(&param);
    if (!state->x264) {
        error = "x264 refuses the video's settings";
        return nullptr;
    }
    state->csp = param.i_csp;
    state->plane_count = rgb ? 1 : 3;
    state->blocks = ((settings.width + kBlockPixels - 1) / kBlockPixels) *
                    ((settings.height + kBlockPixels - 1) / kBlockPixels);

    x264_nal_t* nals = nullptr;
    int count = 0;
    if (x264_encoder_headers(state->x264, &nals, &count) < 0) {
        error = "x264 gives no parameter sets";
        return nullptr;
    }
    std::unique_ptr<H264Encoder> encoder(new H264Encoder(std::move(state)));
    // Only the parameter sets: the version note beside them belongs in no stream's header.
    for (int i = 0; i < count; ++i) {
        if (nals[i].i_type != NAL_SPS && nals[i].i_type != NAL_PPS) continue;
        encoder->headers_.insert(encoder->headers_.end(), nals[i].p_payload,
                                 nals[i].p_payload + nals[i].i_payload);
    }
    return encoder;
}

std::vector<std::uint8_t> H264Encoder::all_blocks_unchanged() const {
    return std::vector<std::uint8_t>(static_cast<std::size_t>(state_->blocks), 1);
}

bool H264Encoder::encode(const Planes& planes, std::int64_t pts,
                         const std::vector<std::uint8_t>& unchanged, Packet& out) {
    const State& s = *state_;
    x264_picture_t picture;
    x264_picture_init(&picture);
    picture.img.i_csp = s.csp;
    picture.img.i_plane = s.plane_count;
    for (int p = 0; p < s.plane_count; ++p) {
        // x264 only reads the picture: it copies it into a frame of its own.
        picture.img.plane[p] = const_cast<std::uint8_t*>(planes.data[p]);
        picture.img.i_stride[p] = planes.stride[p];
    }
    picture.i_pts = pts;
    if (!unchanged.empty()) {
        // x264 keeps the flags until it has encoded the frame, then frees them.
        auto* flags = static_cast<std::uint8_t*>(std::malloc(unchanged.size()));
        if (!flags) return false;
        std::memcpy(flags, unchanged.data(), unchanged.size());
        picture.prop.mb_info = flags;
        picture.prop.mb_info_free = std::free;
    }
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t coded;
    const int size = x264_encoder_encode(s.x264, &nals, &count, &picture, &coded);
    return take_output(size, nals, coded, out);
}

bool H264Encoder::flush(Packet& out) {
    const State& s = *state_;
    while (x264_encoder_delayed_frames(s.x264) > 0) {
        x264_nal_t* nals = nullptr;
        int count = 0;
        x264_picture_t coded;
        const int size = x264_encoder_encode(s.x264, &nals, &count, nullptr, &coded);
        if (size != 0) return take_output(size, nals, coded, out);
    }
    out = {};
    return true;
}

}  // namespace jibester
