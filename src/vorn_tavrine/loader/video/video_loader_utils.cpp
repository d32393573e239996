// `vorn_tavrine.loader.video.video_loader_utils`: the media functions of the
// video loaders, over GStreamer 1.0 through PyGObject's `Gst` and `GstApp`.
// GStreamer is started once, when the module is imported; a machine without
// it cannot import the module at all.
//
// - `is_supported_video_file`: whether a file's sniffed MIME type is one of
//   the video types the functions accept.
// - `extract_video_frame_at_timestamp`: still frames at given times, encoded
//   as PNG or JPEG, from one paused playbin that seeks forward once per
//   distinct time; every wait is bounded.
//
// Every GStreamer call goes through the `Gst` namespace bound on this module
// and every private step through this module's attributes, both read at call
// time, so a host (or a test) that patches one is seen.
#include <string>
#include <vector>

#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"

namespace vt::loader::video {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.video.video_loader_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, Gst{"Gst"}, os{"os"}, path{"path"};
const Name debug{"debug"};
const Name get_state{"get_state"}, set_state{"set_state"}, State{"State"}, StateChangeReturn{"StateChangeReturn"};
const Name SUCCESS{"SUCCESS"}, NO_PREROLL{"NO_PREROLL"}, ASYNC{"ASYNC"}, FAILURE{"FAILURE"};
const Name PAUSED{"PAUSED"}, NULL_{"NULL"}, SECOND{"SECOND"}, MSECOND{"MSECOND"};
const Name MessageType{"MessageType"}, ERROR{"ERROR"}, timed_pop_filtered{"timed_pop_filtered"};
const Name parse_error{"parse_error"}, seek_simple{"seek_simple"}, Format{"Format"}, TIME{"TIME"};
const Name SeekFlags{"SeekFlags"}, FLUSH{"FLUSH"}, KEY_UNIT{"KEY_UNIT"};
const Name try_pull_preroll{"try_pull_preroll"}, try_pull_sample{"try_pull_sample"};
const Name get_buffer{"get_buffer"}, map{"map"}, unmap{"unmap"}, MapFlags{"MapFlags"}, READ{"READ"}, data{"data"};
}  // namespace names

// The video types `is_supported_video_file` accepts, as libmagic names them.
constexpr const char *kSupportedVideoMimeTypes[] = {
    "video/mp4",  "video/mpeg",     "video/quicktime", "video/x-msvideo", "video/x-matroska",
    "video/webm", "video/x-ms-wmv", "video/x-ms-asf",  "video/x-flv",     "video/3gpp",
    "video/mp2t", "video/ogg",      "application/ogg"};

constexpr long long kNanosPerSecond = 1'000'000'000LL;
constexpr long long kStateTimeoutSeconds = 10;
constexpr long long kPullTimeoutSeconds = 2;
constexpr long long kErrorPopMillis = 100;

nb::object gst() { return this_module.attr(names::Gst); }
nb::object logger() { return this_module.attr(names::logger); }
nb::object step(const char *name) { return this_module.attr(name); }

// ------------------------------------------------------ the video file check --

nb::object supported_video_mime_types() {
    static PyObject *types = [] {
        nb::list items;
        for (const char *type : kSupportedVideoMimeTypes) items.append(nb::str(type));
        return nb::frozenset(items).release().ptr();
    }();
    return nb::borrow(types);
}

bool is_supported_video_file(nb::handle file_path) {
    const std::string path_text = plain_text(file_path);
    try {
        nb::object mime_type = this_module.attr("magic").attr("from_file")(file_path, nb::arg("mime") = true);
        const std::string mime_text = plain_text(mime_type);
        if (contains(supported_video_mime_types(), mime_type)) {
            log::debug(logger(), cat("File ", path_text, " has supported video MIME type: ", mime_text));
            return true;
        }
        log::debug(logger(), cat("File ", path_text, " has MIME type: ", mime_text, " which is not supported"));
        return false;
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log::debug(logger(), cat("Failed to validate video file ", path_text, ": ", plain_text(e.value())));
        return false;
    }
}

void check_gstreamer_availability() {
    if (!truthy(this_module.attr("_GSTREAMER_AVAILABLE")))
        raise(PyExc_ImportError,
              "GStreamer is not available: the video functions need GStreamer 1.0 through "
              "PyGObject (gi.repository.Gst).");
}

// --------------------------------------------------------- the frame chain --

void ensure_gstapp_available() {
    try {
        import("gi").attr("require_version")("GstApp", "1.0");
        import("gi.repository.GstApp");
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        raise_from(PyExc_ImportError, "PyGObject + GStreamer required", e);
    }
}

nb::object validate_output_format(nb::handle output_format) {
    nb::object table = this_module.attr("_FORMAT_TO_ENCODER");
    nb::object key = output_format.attr("upper")();
    nb::object encoder = item_if_present(table, key);
    if (encoder.is_valid()) return encoder;
    raise(PyExc_ValueError, cat("Unsupported output format: ", plain_text(output_format),
                                ". Supported formats: ", plain_text(to_list(table))));
}

nb::tuple create_video_sink_bin(nb::handle encoder_name) {
    const std::string description = cat("videoconvert ! ", plain_text(encoder_name),
                                        " ! appsink name=appsink emit-signals=true sync=false max-buffers=1 drop=true");
    nb::object bin;
    try {
        bin = gst().attr("parse_bin_from_description")(str(description), true);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        raise_from(PyExc_RuntimeError, cat("Failed to create video sink bin: ", plain_text(e.value())), e);
    }
    nb::object appsink = bin.attr("get_by_name")("appsink");
    if (appsink.is_none()) raise(PyExc_RuntimeError, "Failed to create appsink element");
    return nb::make_tuple(bin, appsink);
}

// "file://" and the absolute path (joined to the current directory, dot
// segments resolved, links left alone), percent-escaped so that a "#", "?"
// or "%" in a file name stays part of the path.
nb::object file_uri(nb::handle video_path) {
    nb::object absolute = this_module.attr(names::os).attr(names::path).attr("abspath")(video_path);
    return gst().attr("filename_to_uri")(absolute);
}

nb::tuple create_frame_extraction_pipeline(nb::handle video_path, nb::handle encoder_name) {
    nb::object uri = file_uri(video_path);
    nb::object playbin = gst().attr("ElementFactory").attr("make")("playbin", "playbin");
    if (playbin.is_none()) raise(PyExc_RuntimeError, "Failed to create playbin element");
    nb::object sink = step("_create_video_sink_bin")(encoder_name);
    nb::object bin = item(sink, 0), appsink = item(sink, 1);
    nb::object set_property = playbin.attr("set_property");
    set_property("uri", uri);
    set_property("video-sink", bin);
    set_property("flags", 1);  // video alone: no audio or subtitles decoded
    return nb::make_tuple(playbin, appsink, playbin.attr("get_bus")());
}

bool wait_for_pipeline_state(nb::handle pipeline, nb::handle bus, nb::handle timeout_sec) {
    nb::object g = gst();
    nb::object outcomes = g.attr(names::StateChangeReturn);
    nb::object timeout = nb::int_(timeout_sec * nb::int_(kNanosPerSecond));
    nb::object outcome = item(pipeline.attr(names::get_state)(timeout), 0);
    if (equal(outcome, outcomes.attr(names::SUCCESS)) || equal(outcome, outcomes.attr(names::NO_PREROLL))) return true;
    if (equal(outcome, outcomes.attr(names::ASYNC))) {
        nb::object again = item(pipeline.attr(names::get_state)(timeout), 0);
        return !equal(again, outcomes.attr(names::FAILURE));
    }
    nb::object message = bus.attr(names::timed_pop_filtered)(nb::int_(kErrorPopMillis * 1'000'000LL),
                                                             g.attr(names::MessageType).attr(names::ERROR));
    if (!message.is_none()) {
        nb::object error = item(message.attr(names::parse_error)(), 0);
        raise(PyExc_RuntimeError, cat("GStreamer state change failed: ", plain_text(error)));
    }
    raise(PyExc_RuntimeError, "Failed to change pipeline state");
}

nb::bytes extract_frame_at_seek_position(nb::handle pipeline, nb::handle appsink, nb::handle bus, nb::handle ts) {
    nb::object g = gst();
    nb::object position = nb::int_(ts * nb::int_(kNanosPerSecond));
    nb::object flags = g.attr(names::SeekFlags).attr(names::FLUSH) | g.attr(names::SeekFlags).attr(names::KEY_UNIT);
    pipeline.attr(names::seek_simple)(g.attr(names::Format).attr(names::TIME), flags, position);
    step("_wait_for_pipeline_state")(pipeline, bus);
    nb::int_ pull_timeout(kPullTimeoutSeconds * kNanosPerSecond);
    nb::object sample = appsink.attr(names::try_pull_preroll)(pull_timeout);
    if (sample.is_none()) sample = appsink.attr(names::try_pull_sample)(pull_timeout);
    if (sample.is_none()) raise(PyExc_ValueError, cat("No frame available at ", plain_text(ts), "s"));
    nb::object buffer = sample.attr(names::get_buffer)();
    nb::object mapped = buffer.attr(names::map)(g.attr(names::MapFlags).attr(names::READ));
    if (!truthy(item(mapped, 0))) raise(PyExc_RuntimeError, "Failed to map buffer");
    nb::object info = item(mapped, 1);
    nb::object frame;
    try {
        frame = nb::steal(PyBytes_FromObject(info.attr(names::data).ptr()));
        if (!frame.is_valid()) throw nb::python_error();
    } catch (...) {
        buffer.attr(names::unmap)(info);
        throw;
    }
    buffer.attr(names::unmap)(info);
    return nb::borrow<nb::bytes>(frame);
}

void cleanup_frame_extraction(nb::handle pipeline) {
    if (pipeline.is_none()) return;
    pipeline.attr(names::set_state)(gst().attr(names::State).attr(names::NULL_));
}

nb::list extract_video_frame_at_timestamp(nb::handle video_source, nb::handle timestamps, nb::handle output_format) {
    step("_check_gstreamer_availability")();
    step("_ensure_gstapp_available")();
    nb::object encoder_name = step("_validate_output_format")(output_format);
    if (!truthy(this_module.attr(names::os).attr(names::path).attr("isfile")(video_source)))
        raise(PyExc_ValueError, cat("Video file not found: ", plain_text(video_source)));
    // Walked once: a generator of times works as a list would.
    nb::list times = to_list(timestamps);
    nb::int_ zero(0);
    for (nb::handle ts : times)
        if (compare(ts, zero, Py_LT)) raise(PyExc_ValueError, "Timestamps must be non-negative");

    nb::object pipeline = nb::none();
    auto cleanup = [&] { step("_cleanup_frame_extraction")(pipeline); };
    nb::list frames;
    try {
        nb::object built = step("_create_frame_extraction_pipeline")(video_source, encoder_name);
        pipeline = item(built, 0);
        nb::object appsink = item(built, 1), bus = item(built, 2);
        pipeline.attr(names::set_state)(gst().attr(names::State).attr(names::PAUSED));
        step("_wait_for_pipeline_state")(pipeline, bus);

        nb::dict timestamp_map;
        const Py_ssize_t count = PyList_GET_SIZE(times.ptr());
        for (Py_ssize_t i = 0; i < count; ++i) {
            nb::handle ts = PyList_GET_ITEM(times.ptr(), i);
            nb::object positions = item_if_present(timestamp_map, ts);
            if (!positions.is_valid()) {
                positions = nb::list();
                set_item(timestamp_map, ts, positions);
            }
            nb::borrow<nb::list>(positions).append(nb::int_(i));
        }
        nb::list ordered = to_list(timestamp_map);
        if (PyList_Sort(ordered.ptr()) < 0) throw nb::python_error();
        std::vector<nb::object> results(static_cast<size_t>(count));
        nb::object extract = step("_extract_frame_at_seek_position");
        for (nb::handle ts : ordered) {
            nb::object frame = extract(pipeline, appsink, bus, ts);
            for (nb::handle position : subscript(timestamp_map, ts)) results[nb::cast<size_t>(position)] = frame;
        }
        for (nb::object &frame : results) frames.append(frame);
    } catch (...) {
        try {
            cleanup();
        } catch (nb::python_error &) {
            // the first error is the one the caller needs
        }
        throw;
    }
    cleanup();
    return frames;
}

// ------------------------------------------------------------ module load --

// Starts GStreamer: version 1.0 of `Gst` through PyGObject, initialised with
// no arguments. Its absence is an import error that says what to install.
void start_gstreamer(nb::module_ &m) {
    try {
        nb::object gi = import("gi");
        gi.attr("require_version")("Gst", "1.0");
        nb::object gst_namespace = import("gi.repository.Gst");
        gst_namespace.attr("init")(nb::none());
        m.attr("gi") = gi;
        m.attr("Gst") = gst_namespace;
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_ValueError)) throw;
        m.attr("logger").attr("error")(str(cat("GStreamer not available: ", plain_text(e.value()))));
        raise_from(PyExc_ImportError,
                   "GStreamer is required but not available. Install GStreamer 1.0 with its GObject introspection "
                   "bindings (PyGObject and the Gst typelibs, e.g. gir1.2-gstreamer-1.0 and "
                   "gir1.2-gst-plugins-base-1.0) and the system GStreamer libraries and plugins "
                   "(gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, gstreamer1.0-libav).",
                   e);
    }
}

void init(nb::module_ &m) {
    m.doc() =
        "Media functions of the video loaders over GStreamer 1.0: the video file check and the frame "
        "capture at given times.";
    m.attr("os") = import("os");
    m.attr("io") = import("io");
    m.attr("magic") = import("magic");
    m.attr("np") = import("numpy");
    m.attr("sf") = import("soundfile");
    m.attr("signal") = import("scipy.signal");
    log::bind_logger_manager(m);
    m.attr("logger") = log::get_logger(m, kModule);
    m.attr("_GSTREAMER_AVAILABLE") = false;
    start_gstreamer(m);
    m.attr("_GSTREAMER_AVAILABLE") = true;

    m.attr("DEFAULT_SAMPLE_RATE") = 16000;
    m.attr("AUDIO_NORMALIZATION_FACTOR") = 0.95;
    m.attr("PCM_16_MAX_VALUE") = 32767;
    m.attr("INT16_TO_FLOAT_DIVISOR") = 32768.0;
    m.attr("GSTREAMER_MAX_BUFFERS") = 1000;

    auto a = [](const char *name) { return nb::arg(name).none(); };
    // The accepted types belong to the check itself, not to the module.
    nb::object check = function(
        nb::cpp_function(&is_supported_video_file, nb::name("is_supported_video_file"), a("file_path"),
                         nb::sig("def is_supported_video_file(file_path: str) -> bool"),
                         "Whether the file's content, sniffed by libmagic, is one of the supported video MIME "
                         "types (`is_supported_video_file.SUPPORTED_VIDEO_MIME_TYPES`). The name and extension "
                         "play no part; any failure (a missing path, a directory, a libmagic error) gives False."),
        nb::str(kModule), "is_supported_video_file");
    nb::setattr(check, "SUPPORTED_VIDEO_MIME_TYPES", supported_video_mime_types());
    m.attr("is_supported_video_file") = check;
    m.def("extract_video_frame_at_timestamp", &extract_video_frame_at_timestamp, a("video_source"), a("timestamps"),
          a("output_format") = nb::str("PNG"),
          nb::sig("def extract_video_frame_at_timestamp(video_source: str, timestamps: list[float], "
                  "output_format: str = 'PNG') -> list[bytes]"),
          "Captures one frame per timestamp (seconds from the start) as encoded image bytes, in input order. "
          "The output format is PNG, JPEG or JPG, in any letter case. One paused pipeline serves the call; each "
          "distinct time costs one flushing key-unit seek, in ascending order, so a frame is the one at the key "
          "unit GStreamer picks for the time. Every wait is bounded (10 s per state wait, twice when still "
          "pending; 2 s per pull).\n\n"
          "Raises ImportError without GstApp 1.0, ValueError for an unsupported format, a missing file, a "
          "negative timestamp or a time without a frame, RuntimeError when the pipeline cannot be built, "
          "changed or read.");
    m.def("_check_gstreamer_availability", &check_gstreamer_availability,
          nb::sig("def _check_gstreamer_availability() -> None"),
          "Raises ImportError unless GStreamer was started when the module loaded.");

    nb::dict encoders;
    encoders["PNG"] = "pngenc";
    encoders["JPEG"] = "jpegenc";
    encoders["JPG"] = "jpegenc";
    m.attr("_FORMAT_TO_ENCODER") = encoders;

    m.def("_validate_output_format", &validate_output_format, a("output_format"),
          nb::sig("def _validate_output_format(output_format: str) -> str"),
          "The encoder element for an output format name (any letter case); ValueError for another name.");
    m.def("_ensure_gstapp_available", &ensure_gstapp_available, nb::sig("def _ensure_gstapp_available() -> None"),
          "Loads version 1.0 of GstApp; ImportError \"PyGObject + GStreamer required\" when it cannot.");
    m.def("_create_video_sink_bin", &create_video_sink_bin, a("encoder_name"),
          nb::sig("def _create_video_sink_bin(encoder_name: str) -> tuple[Gst.Bin, Gst.Element]"),
          "The video sink bin (videoconvert, the encoder, an appsink holding one buffer) and its appsink.");
    m.def("_create_frame_extraction_pipeline", &create_frame_extraction_pipeline, a("video_path"), a("encoder_name"),
          nb::sig("def _create_frame_extraction_pipeline(video_path: str, encoder_name: str) -> "
                  "tuple[Gst.Element, Gst.Element, Gst.Bus]"),
          "A video-only playbin on the file's URI with the sink bin: (playbin, appsink, bus).");
    m.def("_wait_for_pipeline_state", &wait_for_pipeline_state, a("pipeline"), a("bus"),
          a("timeout_sec") = nb::int_(kStateTimeoutSeconds),
          nb::sig("def _wait_for_pipeline_state(pipeline: Gst.Element, bus: Gst.Bus, timeout_sec: int = 10) -> "
                  "bool"),
          "Waits for the pending state change (up to twice the time-out while it is still pending); "
          "RuntimeError when it failed.");
    m.def("_extract_frame_at_seek_position", &extract_frame_at_seek_position, a("pipeline"), a("appsink"), a("bus"),
          a("ts"),
          nb::sig("def _extract_frame_at_seek_position(pipeline: Gst.Element, appsink: Gst.Element, bus: Gst.Bus, "
                  "ts: float) -> bytes"),
          "Seeks to the key unit for `ts` seconds and returns the prerolled frame's encoded bytes.");
    m.def("_cleanup_frame_extraction", &cleanup_frame_extraction, a("pipeline"),
          nb::sig("def _cleanup_frame_extraction(pipeline: Gst.Element | None) -> None"),
          "Sets the pipeline, when there is one, to the null state.");
}

}  // namespace
}  // namespace vt::loader::video

VT_MODULE(vt::loader::video::kModule, vt::loader::video::init);
