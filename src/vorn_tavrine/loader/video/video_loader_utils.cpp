// `vorn_tavrine.loader.video.video_loader_utils`: the media functions of the
// video loaders, over GStreamer 1.0 through PyGObject's `Gst` and `GstApp`.
// GStreamer is started once, when the module is imported; a machine without
// it cannot import the module at all.
//
// - `is_supported_video_file`: whether a file's sniffed MIME type is one of
//   the video types the functions accept.
// - `convert_video_to_audio_bytes`: the audio track as one audio file in
//   memory (16 kHz mono 16-bit WAV by default): decoded by a pipeline whose
//   streaming thread hands every buffer to a callback, resampled, normalised
//   and encoded with soundfile (`audio_to_bytes`).
// - `extract_video_frame_at_timestamp`: still frames at given times, encoded
//   as PNG or JPEG, from one paused playbin that seeks forward once per
//   distinct time; every wait is bounded.
//
// Every GStreamer call goes through the `Gst` namespace bound on this module
// and every private step through this module's attributes, both read at call
// time, so a host (or a test) that patches one is seen.
#include <chrono>
#include <dlfcn.h>
#include <limits>
#include <string>
#include <vector>

#include "core/extras.hpp"
#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"

namespace vt::loader::video {
namespace {

constexpr const char *kModule = "vorn_tavrine.loader.video.video_loader_utils";
const ModuleHandle this_module{kModule};

namespace names {
const Name logger{"logger"}, Gst{"Gst"}, os{"os"}, path{"path"}, MapInfo{"MapInfo"};
const Name debug{"debug"}, name{"name"};
const Name get_state{"get_state"}, set_state{"set_state"}, State{"State"}, StateChangeReturn{"StateChangeReturn"};
const Name SUCCESS{"SUCCESS"}, NO_PREROLL{"NO_PREROLL"}, ASYNC{"ASYNC"}, FAILURE{"FAILURE"};
const Name PAUSED{"PAUSED"}, NULL_{"NULL"}, SECOND{"SECOND"}, MSECOND{"MSECOND"};
const Name MessageType{"MessageType"}, ERROR{"ERROR"}, timed_pop_filtered{"timed_pop_filtered"};
const Name parse_error{"parse_error"}, seek_simple{"seek_simple"}, Format{"Format"}, TIME{"TIME"};
const Name SeekFlags{"SeekFlags"}, FLUSH{"FLUSH"}, KEY_UNIT{"KEY_UNIT"};
const Name try_pull_preroll{"try_pull_preroll"}, try_pull_sample{"try_pull_sample"};
const Name get_buffer{"get_buffer"}, map{"map"}, unmap{"unmap"}, MapFlags{"MapFlags"}, READ{"READ"}, data{"data"};
const Name audio_samples{"audio_samples"}, sample_rate{"sample_rate"}, error_msg{"error_msg"};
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
        nb::object mime_type = loader::sniff_mime_type(this_module.attr("magic"), file_path);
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

// --------------------------------------------------------- the audio chain --

// `VideoConversionError(video_path, cause)`, chained to `cause_error` when
// one is given, raised.
[[noreturn]] void raise_conversion_error(nb::handle video_path, const std::string &cause,
                                         nb::handle cause_error = nb::handle()) {
    nb::object error = this_module.attr("VideoConversionError")(video_path, str(cause));
    if (cause_error.is_valid()) set_cause(error, cause_error);
    raise_instance(error);
}

nb::object resample_audio(nb::handle audio_data, nb::handle original_rate, nb::handle target_rate) {
    if (equal(original_rate, target_rate)) return nb::borrow(audio_data);
    return this_module.attr("signal").attr("resample_poly")(audio_data, target_rate, original_rate);
}

nb::object normalize_audio(nb::handle audio_data, nb::handle normalize) {
    nb::object np = this_module.attr("np");
    nb::object audio = nb::borrow(audio_data);
    if (truthy(normalize) && length(audio) > 0) {
        nb::object peak = np.attr("max")(np.attr("abs")(audio));
        if (compare(peak, nb::int_(0), Py_GT)) audio = audio / peak * this_module.attr("AUDIO_NORMALIZATION_FACTOR");
    }
    return audio.attr("astype")(np.attr("float32"));
}

nb::bytes audio_to_bytes(nb::handle audio_data, nb::handle sample_rate, nb::handle audio_format, nb::handle subtype) {
    nb::object sf = this_module.attr("sf");
    nb::object formats = sf.attr("available_formats")();
    nb::object subtypes = sf.attr("available_subtypes")();
    nb::object format = audio_format.attr("upper")();
    const std::string format_text = plain_text(format);
    if (!contains(formats, format))
        raise(PyExc_ValueError,
              cat("Unsupported audio format: ", format_text, ". Available formats: ", plain_text(to_list(formats))));
    nb::object chosen = subtype.is_none() ? sf.attr("default_subtype")(format) : nb::borrow(subtype);
    if (!contains(subtypes, chosen))
        raise(PyExc_ValueError, cat("Unsupported audio subtype: ", plain_text(chosen),
                                    ". Available subtypes: ", plain_text(to_list(subtypes))));
    if (!truthy(sf.attr("check_format")(format, chosen)))
        raise(PyExc_ValueError,
              cat("Incompatible format-subtype combination: ", format_text, " with ", plain_text(chosen),
                  ". Compatible subtypes for ", format_text, ": ", plain_text(sf.attr("available_subtypes")(format))));
    nb::object stream = this_module.attr("io").attr("BytesIO")();
    sf.attr("write")(stream, audio_data, sample_rate, nb::arg("format") = format, nb::arg("subtype") = chosen);
    stream.attr("seek")(0);
    return nb::borrow<nb::bytes>(stream.attr("read")());
}

nb::object create_gstreamer_pipeline(nb::handle video_path) {
    // The launch syntax's quoted string: a backslash and a double quote are
    // escaped, so the location is the path exactly and nothing in a file name
    // can end the string and add elements to the pipeline.
    std::string escaped;
    for (char c : to_utf8(video_path)) {
        if (c == '\\' || c == '"') escaped.push_back('\\');
        escaped.push_back(c);
    }
    const std::string description =
        cat("filesrc location=\"", escaped,
            "\" ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=1 ! appsink name=sink "
            "emit-signals=true sync=false max-buffers=",
            plain_text(this_module.attr("GSTREAMER_MAX_BUFFERS")), " drop=false");
    nb::str pipeline_str = str(description);
    logger().attr(names::debug)(str(cat("Creating GStreamer pipeline: ", to_utf8(pipeline_str))));
    try {
        return gst().attr("parse_launch")(pipeline_str);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        raise_conversion_error(video_path, cat("Failed to create GStreamer pipeline: ", plain_text(e.value())),
                               e.value());
    }
}

void extract_sample_rate(nb::handle sample, nb::handle context) {
    if (!subscript(context, names::sample_rate).is_none()) return;
    nb::object caps = sample.attr("get_caps")();
    if (caps.is_none()) return;
    nb::object structure = caps.attr("get_structure")(0);
    if (structure.is_none()) return;
    nb::object found = structure.attr("get_int")("rate");
    if (!truthy(item(found, 0))) return;
    nb::object rate = item(found, 1);
    set_item(context, names::sample_rate, rate);
    logger().attr(names::debug)(str(cat("Detected sample rate: ", plain_text(rate), " Hz")));
}

void extract_audio_buffer(nb::handle sample, nb::handle context) {
    nb::object buffer = sample.attr(names::get_buffer)();
    nb::object mapped = buffer.attr(names::map)(gst().attr(names::MapFlags).attr(names::READ));
    if (!truthy(item(mapped, 0))) {
        logger().attr("warning")("Failed to map GStreamer buffer - audio sample may be incomplete");
        return;
    }
    nb::object info = item(mapped, 1);
    try {
        nb::object np = this_module.attr("np");
        nb::object samples =
            np.attr("frombuffer")(info.attr(names::data), nb::arg("dtype") = np.attr("int16")).attr("copy")();
        subscript(context, names::audio_samples).attr("append")(samples);
    } catch (...) {
        buffer.attr(names::unmap)(info);
        throw;
    }
    buffer.attr(names::unmap)(info);
}

void execute_pipeline(nb::handle pipeline, nb::handle video_path) {
    logger().attr(names::debug)("Starting GStreamer pipeline");
    nb::object g = gst();
    nb::object outcome = pipeline.attr(names::set_state)(g.attr(names::State).attr("PLAYING"));
    if (equal(outcome, g.attr(names::StateChangeReturn).attr(names::FAILURE)))
        raise_conversion_error(video_path, "Failed to start GStreamer pipeline");
}

void validate_pipeline_result(nb::handle msg, nb::handle error_msg, nb::handle video_path) {
    if (!error_msg.is_none() && truthy(error_msg)) raise_conversion_error(video_path, plain_text(error_msg));
    if (!msg.is_none() && equal(msg.attr("type"), gst().attr(names::MessageType).attr(names::ERROR))) {
        nb::object error = item(msg.attr(names::parse_error)(), 0);
        raise_conversion_error(video_path, cat("GStreamer pipeline error: ", plain_text(error.attr("message"))));
    }
}

nb::tuple process_audio_samples(nb::handle audio_samples, nb::handle sample_rate) {
    nb::object np = this_module.attr("np");
    nb::object joined = np.attr("concatenate")(audio_samples).attr("astype")(np.attr("float32"));
    nb::object audio = joined / this_module.attr("INT16_TO_FLOAT_DIVISOR");
    logger().attr(names::debug)(
        str(cat("Extracted ", std::to_string(length(audio)), " audio samples at ", plain_text(sample_rate), " Hz")));
    return nb::make_tuple(audio, sample_rate);
}

// How often the bus wait looks past the bus: a host that iterates the default
// main context lets the signal watch take the error and end-of-stream
// messages off the bus before the wait sees them.
constexpr long long kBusPollMillis = 50;

// The element of `bin` made by the factory `factory`, or an invalid object.
nb::object element_of_factory(nb::handle bin, const char *factory) {
    nb::object iterator = bin.attr("iterate_elements")();
    nb::object ok = gst().attr("IteratorResult").attr("OK");
    for (;;) {
        nb::object step_result = iterator.attr("next")();
        if (!equal(item(step_result, 0), ok)) return nb::object();
        nb::object element = item(step_result, 1);
        nb::object made_by = element.attr("get_factory")();
        if (!made_by.is_none() && to_utf8(made_by.attr("get_name")()) == factory) return element;
    }
}

// What a run learns from its decoder (decodebin), when the pipeline has one.
// A cut-off file can end the demuxer before it found any stream, without an
// error: the decoder then waits for streams that never come, and nothing
// else would end the run. The module's `_STREAM_DISCOVERY_TIMEOUT` bounds
// that wait (20 s, twice the state wait of the frame capture).
constexpr long long kStreamDiscoverySeconds = 20;

// Sets a flag list that the callbacks share with the run: its first value
// only (the callbacks hold the list by a const copy, as nanobind calls them).
void set_once(nb::list flags, nb::handle value) {
    if (flags.size() == 0) flags.append(value);
}

struct RunWatch {
    bool watched = false;      // the pipeline has a decodebin and an audioconvert
    nb::list exposed;          // non-empty once the decoder exposed a stream
    nb::list no_audio_stream;  // non-empty when all its streams are exposed and none is sound
    bool stalled = false;
};

// The end of a run: the first error or end-of-stream message, or None when
// the error callback has run, the sink has reached its end (or was stopped),
// the decoder has exposed all its streams and none of them is sound (noted in
// `run.no_audio_stream`), or the decoder exposed no stream at all in
// `_STREAM_DISCOVERY_TIMEOUT` seconds (`run.stalled`).
nb::object wait_for_end_of_run(nb::handle bus, nb::handle appsink, nb::handle context, RunWatch &run) {
    nb::object g = gst();
    nb::object types = g.attr(names::MessageType).attr(names::ERROR) | g.attr(names::MessageType).attr("EOS");
    nb::int_ interval(kBusPollMillis * 1'000'000LL), now(0);
    nb::object pop = bus.attr(names::timed_pop_filtered);
    const auto start = std::chrono::steady_clock::now();
    const double discovery_seconds = as_double(this_module.attr("_STREAM_DISCOVERY_TIMEOUT"));
    for (;;) {
        nb::object msg = pop(interval, types);
        if (!msg.is_none()) return msg;
        if (!subscript(context, names::error_msg).is_none() || truthy(appsink.attr("get_property")("eos")) ||
            run.no_audio_stream.size() > 0)
            return pop(now, types);  // one that came with the end
        if (run.watched && run.exposed.size() == 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > discovery_seconds) {
            run.stalled = true;
            return pop(now, types);
        }
        check_signals();
    }
}

nb::tuple run_gstreamer_pipeline(nb::handle pipeline, nb::handle appsink, nb::handle video_path) {
    nb::dict context;
    context[names::audio_samples] = nb::list();
    context[names::sample_rate] = nb::none();
    context[names::error_msg] = nb::none();
    nb::object g = gst();
    nb::object flow = g.attr("FlowReturn");
    nb::object flow_ok = flow.attr("OK"), flow_error = flow.attr("ERROR");
    nb::object null_state = g.attr(names::State).attr(names::NULL_);
    // An error raised while a sample is taken in stops the stream and is
    // raised after the run, instead of leaving a gap in the audio.
    nb::list callback_errors;
    nb::object pipeline_ref = nb::borrow(pipeline);

    nb::object on_new_sample =
        function(nb::cpp_function(
                     [context, flow_ok, flow_error, callback_errors](nb::handle sink) -> nb::object {
                         try {
                             nb::object sample = sink.attr("emit")("pull-sample");
                             if (!sample.is_none()) {
                                 step("_extract_sample_rate")(sample, context);
                                 step("_extract_audio_buffer")(sample, context);
                             }
                             return flow_ok;
                         } catch (nb::python_error &e) {
                             if (!is_ordinary_error(e)) throw;
                             set_once(callback_errors, e.value());
                             return flow_error;
                         }
                     },
                     nb::name("on_new_sample"), nb::arg("sink"),
                     nb::sig("def on_new_sample(sink: Gst.Element) -> Gst.FlowReturn")),
                 nb::str(kModule), "_run_gstreamer_pipeline.<locals>.on_new_sample");
    nb::object on_error = function(nb::cpp_function(
                                       [context, pipeline_ref, null_state](nb::handle, nb::handle message) {
                                           nb::object error = item(message.attr(names::parse_error)(), 0);
                                           nb::str text =
                                               str(cat("GStreamer error: ", plain_text(error.attr("message"))));
                                           set_item(context, names::error_msg, text);
                                           logger().attr("error")(text);
                                           pipeline_ref.attr(names::set_state)(null_state);
                                       },
                                       nb::name("on_error"), nb::arg("bus"), nb::arg("message"),
                                       nb::sig("def on_error(bus: Gst.Bus, message: Gst.Message) -> None")),
                                   nb::str(kModule), "_run_gstreamer_pipeline.<locals>.on_error");

    // A file without sound: the decoder's streams all stay unlinked. When
    // the file is short, its demuxer may reach the end before the unlinked
    // flow reaches it, and the end of stream then goes nowhere: no error, no
    // end message. So the decoder's "no-more-pads" is watched, and the run
    // ends there when the converter's input is still unlinked.
    RunWatch watch;
    nb::list no_audio_stream = watch.no_audio_stream, exposed = watch.exposed;
    nb::object decoder = element_of_factory(pipeline, "decodebin");
    nb::object converter = element_of_factory(pipeline, "audioconvert");
    nb::object pads_handler, added_handler;
    if (decoder.is_valid() && converter.is_valid()) {
        watch.watched = true;
        nb::object converter_input = converter.attr("get_static_pad")("sink");
        nb::object on_pad_added =
            function(nb::cpp_function([exposed](nb::handle, nb::handle) { set_once(exposed, nb::bool_(true)); },
                                      nb::name("on_pad_added"), nb::arg("element"), nb::arg("pad"),
                                      nb::sig("def on_pad_added(element: Gst.Element, pad: Gst.Pad) -> None")),
                     nb::str(kModule), "_run_gstreamer_pipeline.<locals>.on_pad_added");
        added_handler = decoder.attr("connect")("pad-added", on_pad_added);
        nb::object on_no_more_pads = function(nb::cpp_function(
                                                  [converter_input, no_audio_stream](nb::handle) {
                                                      if (!truthy(converter_input.attr("is_linked")()))
                                                          set_once(no_audio_stream, nb::bool_(true));
                                                  },
                                                  nb::name("on_no_more_pads"), nb::arg("element"),
                                                  nb::sig("def on_no_more_pads(element: Gst.Element) -> None")),
                                              nb::str(kModule), "_run_gstreamer_pipeline.<locals>.on_no_more_pads");
        pads_handler = decoder.attr("connect")("no-more-pads", on_no_more_pads);
    }
    nb::object sample_handler = appsink.attr("connect")("new-sample", on_new_sample);
    nb::object bus = pipeline.attr("get_bus")();
    bus.attr("add_signal_watch")();
    nb::object error_handler = bus.attr("connect")("message::error", on_error);
    // The pipeline is stopped and the callbacks taken off on every path, so
    // nothing outlives the run (the callbacks hold the run's context).
    auto finish = [&] {
        pipeline.attr(names::set_state)(null_state);
        appsink.attr("disconnect")(sample_handler);
        if (pads_handler.is_valid()) decoder.attr("disconnect")(pads_handler);
        if (added_handler.is_valid()) decoder.attr("disconnect")(added_handler);
        bus.attr("disconnect")(error_handler);
        bus.attr("remove_signal_watch")();
    };
    nb::object msg;
    try {
        step("_execute_pipeline")(pipeline, video_path);
        msg = wait_for_end_of_run(bus, appsink, context, watch);
    } catch (...) {
        try {
            finish();
        } catch (nb::python_error &) {
            // the first error is the one the caller needs
        }
        throw;
    }
    finish();
    if (callback_errors.size() > 0) raise_instance(callback_errors[0]);
    // No sound at all: whatever error the unlinked streams caused, the
    // caller learns that there is no audio stream (no chunks, no rate).
    if (no_audio_stream.size() > 0)
        return nb::make_tuple(subscript(context, names::audio_samples), subscript(context, names::sample_rate));
    if (watch.stalled && subscript(context, names::error_msg).is_none() && msg.is_none())
        raise_conversion_error(video_path, cat("GStreamer found no stream to decode within ",
                                               plain_text(this_module.attr("_STREAM_DISCOVERY_TIMEOUT")), " s"));
    step("_validate_pipeline_result")(msg, subscript(context, names::error_msg), video_path);
    return nb::make_tuple(subscript(context, names::audio_samples), subscript(context, names::sample_rate));
}

nb::tuple extract_audio_with_gstreamer(nb::handle video_path) {
    nb::object pipeline = step("_create_gstreamer_pipeline")(video_path);
    nb::object appsink = pipeline.attr("get_by_name")("sink");
    if (appsink.is_none()) raise_conversion_error(video_path, "Failed to get appsink from pipeline");
    nb::object run = step("_run_gstreamer_pipeline")(pipeline, appsink, video_path);
    nb::object audio_samples = item(run, 0), sample_rate = item(run, 1);
    if (length(audio_samples) == 0) raise(PyExc_ValueError, "No audio stream found in the video file");
    if (sample_rate.is_none()) raise(PyExc_ValueError, "Could not determine sample rate from audio stream");
    return nb::borrow<nb::tuple>(step("_process_audio_samples")(audio_samples, sample_rate));
}

nb::object convert_video_to_audio_bytes(nb::handle video_path, nb::handle target_sample_rate,
                                        nb::handle normalize_audio, nb::handle audio_format, nb::handle audio_subtype) {
    step("_check_gstreamer_availability")();
    if (!truthy(this_module.attr(names::os).attr(names::path).attr("exists")(video_path)))
        raise(PyExc_FileNotFoundError, cat("Video file not found: ", plain_text(video_path)));
    try {
        nb::object extracted = step("_extract_audio_with_gstreamer")(video_path);
        nb::object audio_data = item(extracted, 0), original_sample_rate = item(extracted, 1);
        if (audio_data.is_none() || length(audio_data) == 0)
            raise(PyExc_ValueError, "No audio data found in the video file");
        if (!target_sample_rate.is_none() && !equal(target_sample_rate, original_sample_rate))
            audio_data = step("_resample_audio")(audio_data, original_sample_rate, target_sample_rate);
        nb::object final_rate = target_sample_rate.is_none() ? original_sample_rate : nb::borrow(target_sample_rate);
        nb::object processed = step("_normalize_audio")(audio_data, nb::arg("normalize") = normalize_audio);
        return step("audio_to_bytes")(processed, final_rate, audio_format, audio_subtype);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e) || e.matches(PyExc_ValueError) || e.matches(this_module.attr("VideoConversionError")))
            throw;
        raise_conversion_error(video_path, plain_text(e.value()), e.value());
    }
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

// `appsink.try_pull_preroll(timeout)` (or `try_pull_sample`). An appsink
// that PyGObject wrapped before GstApp was loaded lacks those methods; the
// element's action signal of the same name does the same.
nb::object pull(nb::handle appsink, const Name &method, const char *action, nb::handle timeout) {
    nb::object bound = attr_if_present(appsink, method.ptr());
    if (bound.is_valid()) return bound(timeout);
    return appsink.attr("emit")(action, timeout);
}

nb::bytes extract_frame_at_seek_position(nb::handle pipeline, nb::handle appsink, nb::handle bus, nb::handle ts) {
    nb::object g = gst();
    nb::object position = nb::int_(ts * nb::int_(kNanosPerSecond));
    nb::object flags = g.attr(names::SeekFlags).attr(names::FLUSH) | g.attr(names::SeekFlags).attr(names::KEY_UNIT);
    pipeline.attr(names::seek_simple)(g.attr(names::Format).attr(names::TIME), flags, position);
    step("_wait_for_pipeline_state")(pipeline, bus);
    nb::int_ pull_timeout(kPullTimeoutSeconds * kNanosPerSecond);
    nb::object sample = pull(appsink, names::try_pull_preroll, "try-pull-preroll", pull_timeout);
    if (sample.is_none()) sample = pull(appsink, names::try_pull_sample, "try-pull-sample", pull_timeout);
    if (sample.is_none()) raise(PyExc_ValueError, cat("No frame available at ", plain_text(ts), "s"));
    nb::object buffer = sample.attr(names::get_buffer)();
    nb::object mapped = buffer.attr(names::map)(g.attr(names::MapFlags).attr(names::READ));
    if (!truthy(item(mapped, 0))) raise(PyExc_RuntimeError, "Failed to map buffer");
    nb::object info = item(mapped, 1);
    nb::object frame;
    try {
        frame = nb::bytes(info.attr(names::data));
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
    // NaN passes the test above and infinity has no position to seek to.
    // (`ts != ts` without the identity shortcut of the comparison helper.)
    nb::float_ infinity(std::numeric_limits<double>::infinity());
    for (nb::handle ts : times) {
        nb::object unequal = nb::steal(PyObject_RichCompare(ts.ptr(), ts.ptr(), Py_NE));
        if (!unequal.is_valid()) throw nb::python_error();
        if (truthy(unequal) || compare(ts, infinity, Py_EQ))
            raise(PyExc_ValueError, cat("Timestamps must be finite: ", plain_text(ts)));
    }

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
        const Py_ssize_t count = Py_ssize_t(times.size());
        for (Py_ssize_t i = 0; i < count; ++i) {
            nb::object ts = times[i];
            nb::object positions = item_if_present(timestamp_map, ts);
            if (!positions.is_valid()) {
                positions = nb::list();
                set_item(timestamp_map, ts, positions);
            }
            nb::borrow<nb::list>(positions).append(nb::int_(i));
        }
        nb::list ordered = to_list(timestamp_map);
        ordered.attr("sort")();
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

// GstApp loaded before any appsink is made, so that PyGObject gives every
// appsink (the audio chain's too) the GstApp methods. Its absence only
// matters to the frame capture, which checks for it at every call.
void load_gstapp_if_present(nb::handle gi) {
    try {
        gi.attr("require_version")("GstApp", "1.0");
        import("gi.repository.GstApp");
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_ValueError)) throw;
    }
}

// GStreamer links libunwind, and GLib loads it into the process's global
// symbol scope, libunwind's own `_Unwind_*` functions with it. A C++ library
// loaded after that (PyMuPDF's, for one) would bind its `_Unwind_Resume` to
// libunwind and abort on the first exception it throws, even one it catches
// itself. The compiler's unwinder, put into the global scope first, keeps
// every later library on it.
void keep_the_compiler_unwinder_first() { dlopen("libgcc_s.so.1", RTLD_NOW | RTLD_GLOBAL); }

// Starts GStreamer: version 1.0 of `Gst` through PyGObject, initialised with
// no arguments. Its absence is an import error that says what to install.
void start_gstreamer(nb::module_ &m) {
    keep_the_compiler_unwinder_first();
    try {
        nb::object gi = import("gi");
        gi.attr("require_version")("Gst", "1.0");
        nb::object gst_namespace = import("gi.repository.Gst");
        gst_namespace.attr("init")(nb::none());
        // PyGObject makes the class of a structure that has no GType of its
        // own on its first read, a new class for each thread that reads it
        // first, and an argument of one such class is refused where the
        // other is expected ("Expected Gst.MapInfo, but got ...MapInfo").
        // Read here, while the module is built, it is made once.
        nb::object made_once = gst_namespace.attr(names::MapInfo);
        m.attr("gi") = gi;
        m.attr("Gst") = gst_namespace;
        load_gstapp_if_present(gi);
    } catch (nb::python_error &e) {
        if (!e.matches(PyExc_ImportError) && !e.matches(PyExc_ValueError)) throw;
        m.attr("logger").attr("error")(str(cat("GStreamer not available: ", plain_text(e.value()))));
        const char *extra = extra_for("gi", kModule);
        std::string message =
            cat("GStreamer is required but not available. Install GStreamer 1.0 with its GObject introspection "
                "bindings (PyGObject: ",
                extra_install_command(extra),
                "; the Gst typelibs, e.g. gir1.2-gstreamer-1.0 and gir1.2-gst-plugins-base-1.0) and the system "
                "GStreamer libraries and plugins (gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, "
                "gstreamer1.0-libav).");
        // PyGObject itself missing is its extra's error (a module of another
        // family that imports this one names its own); a Gst that does not load
        // is the system's.
        if (is_missing_module(e, "gi.repository.Gst"))
            raise_missing_extra(message, extra, e, attr_if_present(e.value(), names::name.ptr()));
        raise_from(PyExc_ImportError, message, e);
    }
}

void init(nb::module_ &m) {
    m.doc() =
        "Media functions of the video loaders over GStreamer 1.0: the video file check and the frame "
        "capture at given times.";
    m.attr("os") = import("os");
    m.attr("io") = import("io");
    m.attr("magic") = import("magic");
    bind_module_lazily(m, "np", "numpy");
    bind_module_lazily(m, "sf", "soundfile");
    bind_module_lazily(m, "signal", "scipy.signal");
    log::bind_logger_manager(m);
    m.attr("VideoConversionError") =
        import_attr("vorn_tavrine.loader.exception.video_conversion_error", "VideoConversionError");
    m.attr("logger") = log::get_logger(m, kModule);
    m.attr("_GSTREAMER_AVAILABLE") = false;
    start_gstreamer(m);
    m.attr("_GSTREAMER_AVAILABLE") = true;

    m.attr("DEFAULT_SAMPLE_RATE") = 16000;
    m.attr("AUDIO_NORMALIZATION_FACTOR") = 0.95;
    m.attr("PCM_16_MAX_VALUE") = 32767;
    m.attr("INT16_TO_FLOAT_DIVISOR") = 32768.0;
    m.attr("GSTREAMER_MAX_BUFFERS") = 1000;
    m.attr("_STREAM_DISCOVERY_TIMEOUT") = kStreamDiscoverySeconds;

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
    m.def("convert_video_to_audio_bytes", &convert_video_to_audio_bytes, a("video_path"),
          a("target_sample_rate") = nb::int_(16000), a("normalize_audio") = true, a("audio_format") = nb::str("WAV"),
          a("audio_subtype") = nb::none(),
          nb::sig("def convert_video_to_audio_bytes(video_path: str, target_sample_rate: int | None = 16000, "
                  "normalize_audio: bool = True, audio_format: str = 'WAV', audio_subtype: str | None = None) -> "
                  "bytes"),
          "The video's audio track as the bytes of one audio file: decoded to mono 16-bit samples, resampled "
          "to `target_sample_rate` (None keeps the track's rate), peak-normalised to 0.95 unless "
          "`normalize_audio` is false, and encoded by soundfile in `audio_format` (any letter case) with "
          "`audio_subtype` (an exact soundfile name; None takes the format's default). With every default: a "
          "16 kHz mono 16-bit PCM WAV file.\n\n"
          "Raises FileNotFoundError when nothing exists at the path, ValueError when there is no audio and for "
          "an unsupported format or subtype, VideoConversionError when GStreamer fails or the encoding does.");
    m.def("audio_to_bytes", &audio_to_bytes, a("audio_data"), a("sample_rate"), a("audio_format") = nb::str("WAV"),
          a("subtype") = nb::none(),
          nb::sig("def audio_to_bytes(audio_data: numpy.ndarray, sample_rate: int, audio_format: str = 'WAV', "
                  "subtype: str | None = None) -> bytes"),
          "The bytes of an audio file holding the mono samples at `sample_rate` Hz, written by soundfile in "
          "memory. `audio_format` is a soundfile format name in any letter case; `subtype` an exact soundfile "
          "subtype name, None for the format's default. ValueError for a format or subtype soundfile does not "
          "list, or a pair the format does not allow.");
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
    m.def("_extract_audio_with_gstreamer", &extract_audio_with_gstreamer, a("video_path"),
          nb::sig("def _extract_audio_with_gstreamer(video_path: str) -> tuple[numpy.ndarray, int]"),
          "The decoded mono track as float32 samples in [-1, 1) and its rate in Hz.");
    m.def("_create_gstreamer_pipeline", &create_gstreamer_pipeline, a("video_path"),
          nb::sig("def _create_gstreamer_pipeline(video_path: str) -> Gst.Pipeline"),
          "The decoding pipeline for the file (filesrc, decodebin, audioconvert, mono S16LE caps, the appsink "
          "named \"sink\"), built and not started.");
    m.def("_run_gstreamer_pipeline", &run_gstreamer_pipeline, a("pipeline"), a("appsink"), a("video_path"),
          nb::sig("def _run_gstreamer_pipeline(pipeline: Gst.Pipeline, appsink: Gst.Element, video_path: str) -> "
                  "tuple[list[numpy.ndarray], int | None]"),
          "Plays the pipeline to its end or first error, collecting every sample's 16-bit chunk and the first "
          "rate; returns (chunks, rate).");
    m.def("_extract_sample_rate", &extract_sample_rate, a("sample"), a("context"),
          nb::sig("def _extract_sample_rate(sample: Gst.Sample, context: dict[str, typing.Any]) -> None"),
          "Stores the sample's caps rate as the run's \"sample_rate\" while none is stored.");
    m.def("_extract_audio_buffer", &extract_audio_buffer, a("sample"), a("context"),
          nb::sig("def _extract_audio_buffer(sample: Gst.Sample, context: dict[str, typing.Any]) -> None"),
          "Appends a copy of the sample's buffer, as 16-bit integers, to the run's \"audio_samples\"; a buffer "
          "that cannot be mapped is left out with a warning.");
    m.def("_execute_pipeline", &execute_pipeline, a("pipeline"), a("video_path"),
          nb::sig("def _execute_pipeline(pipeline: Gst.Pipeline, video_path: str) -> None"),
          "Asks for the playing state; VideoConversionError when that fails at once.");
    m.def("_validate_pipeline_result", &validate_pipeline_result, a("msg"), a("error_msg"), a("video_path"),
          nb::sig("def _validate_pipeline_result(msg: Gst.Message | None, error_msg: str | None, video_path: str) "
                  "-> None"),
          "VideoConversionError for the error callback's text, else for an error message that ended the wait.");
    m.def("_process_audio_samples", &process_audio_samples, a("audio_samples"), a("sample_rate"),
          nb::sig("def _process_audio_samples(audio_samples: list[numpy.ndarray], sample_rate: int) -> "
                  "tuple[numpy.ndarray, int]"),
          "The chunks joined in order as float32 samples divided by 32768.0, and the rate.");
    m.def("_resample_audio", &resample_audio, a("audio_data"), a("original_rate"), a("target_rate"),
          nb::sig("def _resample_audio(audio_data: numpy.ndarray, original_rate: int, target_rate: int) -> "
                  "numpy.ndarray"),
          "The samples at the target rate by polyphase filtering (scipy.signal.resample_poly, up = target, "
          "down = original); equal rates return the array itself.");
    m.def("_normalize_audio", &normalize_audio, a("audio_data"), a("normalize") = true,
          nb::sig("def _normalize_audio(audio_data: numpy.ndarray, normalize: bool = True) -> numpy.ndarray"),
          "The samples as float32, scaled so that the loudest has magnitude 0.95 when `normalize` is true and "
          "the peak is above 0.");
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
