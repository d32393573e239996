// `VideoCaptionLoader`: one video file into video elements, from what a
// video-to-caption converter says about it (a summary and timed segments with
// captions and keyframe times), with the keyframe images captured from the
// video itself as base64 PNG media. Either one element per segment or one
// element for the whole video.
//
// All keyframes of a load are captured in one call of the frame extractor, so
// the video is opened once. When that call fails, the distinct times are
// captured again one by one: a time that cannot be captured (one past the end
// of the video, say) costs only the images of the segments that ask for it,
// each such time named in a warning, and every other segment keeps its own.
#include <string>
#include <vector>

#include "core/function.hpp"
#include "core/logging.hpp"
#include "core/names.hpp"
#include "core/py.hpp"
#include "core/registry.hpp"
#include "core/step.hpp"
#include "vorn_tavrine/loader/base_loader.hpp"
#include "vorn_tavrine/loader/loader_utils.hpp"
#include "vorn_tavrine/model/element.hpp"
#include "vorn_tavrine/model/element_metadata.hpp"

namespace vt::loader::video {
namespace {

// The converter's summary and segments are wrapped in a `VideoCaptionMetadata`, from which the
// base metadata, the keyframe media and finally the elements are made. For the capture, the
// keyframe times of all segments are flattened into one list with a count per segment, and the
// same counts later cut the flat media list back into one list per segment; order and counts must
// therefore stay in step through every function in between. Segment mode pairs these lists with
// the segments by position, while single mode joins them again. Both modes build their elements in
// `video_element`.
constexpr const char *kModule = "vorn_tavrine.loader.video.video_caption_loader";
const ModuleHandle this_module{kModule};

namespace names {
// Each name doubles as an attribute, option or metadata field name, so `segments`, for one, is
// read from the converter's result and also written into the element's metadata.
const Name logger{"logger"}, video_to_caption{"video_to_caption"}, segment_level_elements{"segment_level_elements"},
    original_source{"original_source"}, convert{"convert"}, result{"result"}, metadata{"metadata"},
    segments{"segments"}, video_summary{"video_summary"}, keyframes{"keyframes"}, time_offset{"time_offset"},
    segment_caption{"segment_caption"}, model_dump{"model_dump"}, media_id{"media_id"}, media{"media"},
    video_source{"video_source"}, timestamps{"timestamps"}, output_format{"output_format"};
}  // namespace names

// The texts must match the method names registered in `init`. The stages of a load call one
// another through these steps with `self`.
const Step convert_metadata_step{"_convert_video_caption_metadata_to_elements"};
const Step create_segment_level_step{"_create_segment_level_elements"};
const Step extract_all_media_step{"_extract_all_video_media"};
const Step process_frame_results_step{"_process_frame_results"};
const Step create_from_segment_step{"_create_element_from_segment"};
const Step create_single_step{"_create_single_video_element"};

nb::object logger_of(nb::handle self) { return self.attr(names::logger); }

// One separate empty list per segment, rather than a single empty result: segment mode pairs lists
// with segments by position and would give no elements at all for an empty outer list.
nb::list empty_lists(Py_ssize_t count) {
    nb::list out;
    for (Py_ssize_t i = 0; i < count; ++i) out.append(nb::list());
    return out;
}

// `extract_video_frame_at_timestamp(video_source=..., timestamps=..., output_format="PNG")`,
// read from the module at every call.
nb::object extract_frames(nb::handle source, nb::handle timestamps) {
    nb::dict kw;
    kw[names::video_source] = source;
    kw[names::timestamps] = timestamps;
    kw[names::output_format] = "PNG";
    return call_kw(this_module.attr("extract_video_frame_at_timestamp"), kw);
}

// The keyframe times of the segments, flat, and how many belong to each
// segment (a negative time is neither captured nor counted).
struct KeyframeTimes {
    // The counts always add up to the size of `flat`, and there is one count for each segment,
    // zero included.
    nb::list flat;
    std::vector<Py_ssize_t> counts;
};

// Worked example: segments with keyframes at [1.0, -1, 2.0], None and [3.0] give `flat` [1.0, 2.0,
// 3.0] and `counts` [2, 0, 1].
KeyframeTimes keyframe_times(nb::handle segments) {
    KeyframeTimes out;
    nb::int_ zero(0);
    for (nb::handle segment : segments) {
        Py_ssize_t count = 0;
        nb::object keyframes = segment.attr(names::keyframes);
        if (!keyframes.is_none()) {
            for (nb::handle keyframe : keyframes) {
                nb::object ts = keyframe.attr(names::time_offset);
                // Written as "not >= 0" rather than "< 0", so a NaN time is skipped as well.
                if (!compare(ts, zero, Py_GE)) continue;
                out.flat.append(ts);
                ++count;
            }
        }
        // Pushed for segments without keyframes too; leaving one out would hand the images of
        // every later segment to the one before it.
        out.counts.push_back(count);
    }
    return out;
}

// The counts travel as a Python list because `_process_frame_results` is called as a Python
// method.
nb::list counts_list(const std::vector<Py_ssize_t> &counts) {
    nb::list out;
    for (Py_ssize_t c : counts) out.append(nb::int_(c));
    return out;
}

// After the one call for all times failed: every distinct time captured on
// its own. A segment keeps its keyframes only when all its times were
// captured; each time that was not is named in a warning with the segments
// that go without images for it. Gives the frames, times and counts of what
// was kept, for `_process_frame_results`.
struct Recovered {
    // `frames` and `times` run in parallel and hold only the kept keyframes, while `counts` still
    // has an entry for every segment.
    nb::list frames, times;
    std::vector<Py_ssize_t> counts;
};

// Works in two passes: first each distinct time is captured, then the segments are walked to see
// which have all their times. Worked example: times [1.0, 99.0, 1.0] with counts [2, 1], where
// 99.0 fails, give kept times [1.0] and counts [0, 1]. Segment 0 loses its good image at 1.0 too,
// segment 1 keeps its own, and the warning names 99.0 with segments [0].
Recovered capture_one_by_one(nb::handle self, nb::handle source, const KeyframeTimes &times) {
    nb::dict frames;    // time -> PNG bytes; equal times share one capture
    nb::dict failures;  // time -> error text
    for (nb::handle ts : times.flat) {
        // Failures are looked up as well, so a bad time shared by several segments is tried once
        // and not once per segment.
        if (contains(frames, ts) || contains(failures, ts)) continue;
        nb::list one;
        one.append(ts);
        try {
            nb::object captured = extract_frames(source, one);
            // An empty answer counts as a failure like a raised error; otherwise taking item 0
            // below would fail.
            if (length(captured) < 1) {
                failures[ts] = "no frame was returned";
                continue;
            }
            frames[ts] = item(captured, 0);
        } catch (nb::python_error &e) {
            // Errors that `is_ordinary_error` does not accept end the load at once instead of
            // being recorded against a time.
            if (!is_ordinary_error(e)) throw;
            failures[ts] = nb::str(e.value());
        }
    }
    Recovered out;
    nb::dict lost;  // failing time -> positions of the segments it costs their images
    Py_ssize_t at = 0;
    // `at` is the position in `times.flat` where the current segment's run begins, and it moves on
    // by the segment's original count whether or not the segment is kept.
    for (size_t segment = 0; segment < times.counts.size(); ++segment) {
        const Py_ssize_t count = times.counts[segment];
        bool complete = true;
        for (Py_ssize_t i = at; i < at + count; ++i) {
            nb::object ts = item(times.flat, i);
            // The loop goes on after the first failing time, so that every time that cost the
            // segment its images lists it in `lost`.
            if (!contains(failures, ts)) continue;
            complete = false;
            nb::object positions = item_if_present(lost, ts);
            if (!positions.is_valid()) {
                positions = nb::list();
                lost[ts] = positions;
            }
            nb::int_ position(static_cast<Py_ssize_t>(segment));
            // A segment that asks for the same failing time twice is listed once.
            if (!contains(positions, position)) nb::borrow<nb::list>(positions).append(position);
        }
        if (complete) {
            for (Py_ssize_t i = at; i < at + count; ++i) {
                nb::object ts = item(times.flat, i);
                out.times.append(ts);
                // Each time in a complete segment has an entry in `frames`, because the first pass
                // put every time into either `frames` or `failures`.
                out.frames.append(subscript(frames, ts));
            }
            out.counts.push_back(count);
        } else {
            // The zero keeps the segment's place, so the segments after it still line up with
            // their media.
            out.counts.push_back(0);
        }
        at += count;
    }
    // One warning per failing time, in the order in which the segments first meet them.
    for (auto [ts, positions] : lost)
        log::warning(logger_of(self),
                     cat("Failed to extract frame at ", plain_text(ts), "s; video segments ", plain_text(positions),
                         " carry no keyframe images: ", plain_text(subscript(failures, ts))));
    return out;
}

// Returns one media list per segment in every case, empty where nothing was captured. The
// extractor is called once for all times, and again for single times only if that call raised an
// error.
nb::object extract_all_video_media(nb::handle self, nb::handle source, nb::handle segments) {
    nb::list segment_list = as_list(segments);
    const Py_ssize_t segment_count = Py_ssize_t(segment_list.size());
    KeyframeTimes times = keyframe_times(segment_list);
    // With no usable time the extractor is not called at all, so a video without keyframes needs
    // no working capture.
    if (times.flat.size() == 0) return empty_lists(segment_count);
    // Stays invalid when the capture raises, which is how the code after the try block tells the
    // two outcomes apart.
    nb::object frames;
    try {
        frames = extract_frames(source, times.flat);
    } catch (nb::python_error &e) {
        if (!is_ordinary_error(e)) throw;
        log::warning(logger_of(self), cat("Failed to extract frames for video segments: ", plain_text(e.value())));
        // Missing GStreamer bindings fail every time alike.
        if (e.matches(PyExc_ImportError)) return empty_lists(segment_count);
    }
    // Kept outside the try block, so an error while building media is raised to the caller and
    // does not set off the one-by-one capture.
    if (frames.is_valid()) return process_frame_results_step.call(self, frames, times.flat, counts_list(times.counts));
    Recovered kept = capture_one_by_one(self, source, times);
    // The recovered lists take the same path as a normal capture, with the reduced counts that
    // belong to them.
    return process_frame_results_step.call(self, kept.frames, kept.times, counts_list(kept.counts));
}

// `frames` and `timestamps` are matched by position, and `counts` says how many of the resulting
// records belong to each segment in turn. The result has as many lists as there are counts, even
// when there are no frames.
nb::list process_frame_results(nb::handle self, nb::handle frames, nb::handle timestamps, nb::handle counts) {
    nb::object logger = logger_of(self);
    nb::object media_class = this_module.attr("Media");
    nb::object image = this_module.attr("MediaType").attr("IMAGE");
    nb::object base64_type = this_module.attr("MediaContentType").attr("BASE64");
    nb::object encode = import_attr("base64", "b64encode");
    nb::object debug = logger.attr("debug");
    nb::list flat;
    nb::list frame_list = as_list(frames), time_list = as_list(timestamps);
    // If one list is longer than the other, its surplus is ignored.
    const Py_ssize_t pairs = std::min(Py_ssize_t(frame_list.size()), Py_ssize_t(time_list.size()));
    for (Py_ssize_t i = 0; i < pairs; ++i) {
        // `b64encode` gives bytes while the media content is passed as text; base64 output is
        // plain ASCII, so this decoding cannot fail.
        nb::object content = encode(frame_list[i]).attr("decode")("utf-8");
        // Built once per pair, so a time that two segments share gets two records, one in each
        // segment's list.
        nb::object media = media_class(nb::arg("media_type") = image, nb::arg("media_content") = content,
                                       nb::arg("media_content_type") = base64_type);
        debug("Extracted keyframe at %ss in media_id: %s", time_list[i], media.attr(names::media_id));
        flat.append(media);
    }
    nb::list runs;
    const Py_ssize_t total = Py_ssize_t(flat.size());
    Py_ssize_t at = 0;
    for (nb::handle count_obj : counts) {
        const Py_ssize_t count = as_long_long(count_obj);
        // A negative count would move `at` backwards and give the same record to two segments.
        if (count < 0) raise(PyExc_ValueError, cat("A keyframe count cannot be negative: ", plain_text(count_obj)));
        // Both ends are held to the number of records, so missing frames shorten the last lists.
        // With 3 records and counts [2, 2], the slices are 0 to 2 and 2 to 3; a further count
        // would get an empty list.
        const Py_ssize_t start = std::min(at, total), stop = std::min(at + count, total);
        runs.append(slice(flat, start, stop));
        at += count;
    }
    return runs;
}

// Turns the media records into plain mappings, the form in which `video_element` stores them in
// the metadata.
nb::list media_dumps(nb::handle media) {
    nb::list out;
    for (nb::handle record : media) out.append(record.attr(names::model_dump)());
    return out;
}

// Shared by both modes, which differ only in the text, the segments and the media they pass.
// `segment_dumps` must hold dumps already, whereas `media` holds records that are dumped here.
nb::object video_element(nb::handle text, nb::handle base_metadata, nb::handle summary, nb::handle segment_dumps,
                         nb::handle media) {
    nb::dict fields = model::base_metadata_fields(base_metadata);
    // These three assignments come after the base fields, so they replace base fields of the same
    // name.
    fields[names::video_summary] = summary;
    fields[names::segments] = segment_dumps;
    fields[names::media] = media_dumps(media);
    nb::object metadata = model::make_metadata(this_module.attr("ElementMetadata"), fields);
    return model::build_element(this_module.attr("Element"), text, this_module.attr("VIDEO"), metadata);
}

// The metadata has the same shape as in single mode: `segments` is a list here too, with just this
// one segment in it, and the summary is that of the whole video.
nb::object create_element_from_segment(nb::handle, nb::handle segment, nb::handle video_summary,
                                       nb::handle base_metadata, nb::handle segment_media) {
    // The captions ["A man", "runs"] become "A man runs" and an empty list becomes "". A caption
    // value of None is a TypeError, because `join` needs an iterable of strings.
    nb::object text = nb::str(" ").attr("join")(segment.attr(names::segment_caption));
    nb::list dumps;
    dumps.append(segment.attr(names::model_dump)());
    return video_element(text, base_metadata, video_summary, dumps, segment_media);
}

// `all_media` is the flat list over all segments, so the element itself does not record which
// image came from which segment; the dumped segments carry their own data beside it.
nb::object create_single_video_element(nb::handle, nb::handle video_caption_metadata, nb::handle base_metadata,
                                       nb::handle all_media) {
    nb::object summary = video_caption_metadata.attr(names::video_summary);
    nb::list dumps;
    for (nb::handle segment : video_caption_metadata.attr(names::segments))
        dumps.append(segment.attr(names::model_dump)());
    // The summary is passed twice on purpose: once as the element's text and once as the
    // `video_summary` of its metadata.
    return video_element(summary, base_metadata, summary, dumps, all_media);
}

// Segment number i gets media list number i, which is why the capture step must give a list,
// possibly empty, for each segment.
nb::list create_segment_level_elements(nb::handle self, nb::handle video_caption_metadata, nb::handle base_metadata,
                                       nb::handle all_segments_media) {
    nb::object summary = video_caption_metadata.attr(names::video_summary);
    nb::list segments = as_list(video_caption_metadata.attr(names::segments));
    nb::list media = as_list(all_segments_media);
    // If the capture step is replaced and returns fewer lists than there are segments, the
    // segments at the end get no element.
    const Py_ssize_t pairs = std::min(Py_ssize_t(segments.size()), Py_ssize_t(media.size()));
    nb::list out;
    for (Py_ssize_t i = 0; i < pairs; ++i)
        out.append(create_from_segment_step.call(self, segments[i], summary, base_metadata, media[i]));
    return out;
}

// The media are captured for both modes before the mode is looked at, one list per segment; only
// the way they are handed to the element builders differs.
nb::list convert_video_caption_metadata_to_elements(nb::handle self, nb::handle video_caption_metadata,
                                                    nb::handle source, nb::handle segment_level_elements,
                                                    nb::handle original_source) {
    // An `original_source` of None or "" falls back to `source`. The chosen name goes into the
    // metadata only.
    nb::handle name = truthy(original_source) ? original_source : source;
    nb::object base =
        this_module.attr("create_base_element_metadata")(name, this_module.attr("VIDEO_ELEMENT_METADATA"));
    // Uses `source` and not `name`, because the recorded name need not be a file that can be
    // opened.
    nb::object all_media = extract_all_media_step.call(self, source, video_caption_metadata.attr(names::segments));
    if (truthy(segment_level_elements))
        return as_list(create_segment_level_step.call(self, video_caption_metadata, base, all_media));
    // Joins the lists in segment order: [[a, b], [], [c]] becomes [a, b, c].
    nb::list flat;
    for (nb::handle segment_media : all_media)
        for (nb::handle record : segment_media) flat.append(record);
    nb::list out;
    out.append(create_single_step.call(self, video_caption_metadata, base, flat));
    return out;
}

// Runs the converter to its end first and captures frames afterwards, so an error from the
// converter stops the load before any frame is captured.
nb::list load(nb::handle self, nb::handle source, nb::handle, nb::kwargs kwargs) {
    nb::object logger = logger_of(self);
    log::info(logger, cat("Starting video caption pipeline for: ", plain_text(source)));
    nb::object mode = kwarg(kwargs, names::segment_level_elements);
    // Only an absent option takes the constructor's setting. An explicit None is a valid object,
    // counts as false in the conversion step and so gives one element for the whole video.
    if (!mode.is_valid()) mode = self.attr(names::segment_level_elements);
    log::info(logger, "Converting video to captions...");
    // The converter's `convert` is wrapped so that it can be called here as an ordinary function
    // and its result read on the next lines.
    nb::object convert = this_module.attr("syncify")(self.attr(names::video_to_caption).attr(names::convert));
    nb::object result = convert(source);
    // Taken by subscript, so a result whose metadata has no "segments" raises an error instead of
    // passing as a video without segments.
    nb::object segments = subscript(result.attr(names::metadata), names::segments);
    nb::object video_caption_metadata = this_module.attr("VideoCaptionMetadata")(
        nb::arg("video_summary") = result.attr(names::result), nb::arg("segments") = segments);
    log::info(logger, "Converting video segments to elements...");
    nb::object elements =
        convert_metadata_step.call(self, video_caption_metadata, source, mode,
                                   nb::arg("original_source") = kwarg(kwargs, names::original_source, nb::none()));
    log::info(logger, cat("Video caption pipeline completed. Total elements: ", std::to_string(length(elements))));
    // The steps work with element objects; callers of `load` get them as mappings, which is what
    // `MultiModelVideoCaptionLoader` relies on when it looks up "text".
    return model::to_list_dict(elements);
}

// The functions above look up their outside names on this module when they run, so a name dropped
// from these bindings shows up as an error during a load and not at import.
void init(nb::module_ &m) {
    nb::object base = base_loader_class();
    m.attr("BaseLoader") = base;
    bind_names(m, "vorn_tavrine.loader.video.video_loader_utils", {"extract_video_frame_at_timestamp"});
    bind_names(m, "vorn_core.concurrency", {"syncify"});
    bind_names(m, "vorn_core.schema.multimodal", {"Media", "MediaContentType", "MediaType"});
    log::bind_logger_manager(m);
    bind_names(m, "vorn_multimodal.modality_converter.schema", {"Segment", "VideoCaptionMetadata"});
    bind_names(m, "vorn_multimodal.modality_converter.video_to_text.video_to_caption", {"BaseVideoToCaption"});
    m.attr("Element") = model::element_class();
    m.attr("ElementMetadata") = model::element_metadata_class();
    bind_names(m, "vorn_tavrine.loader.loader_utils", {"create_base_element_metadata"});
    // The two constants are not interchangeable: `VIDEO` is the structure of the element, while
    // `VIDEO_ELEMENT_METADATA` is the source type given to the base metadata.
    m.attr("VIDEO") = model::structure::VIDEO;
    m.attr("VIDEO_ELEMENT_METADATA") = model::source_type::VIDEO;

    nb::object cls =
        ClassBuilder(m, "VideoCaptionLoader")
            .base(base)
            .doc(
                "Loads a video into video elements from a video-to-caption converter's segments, with the "
                "keyframe images captured from the video as base64 PNG media.")
            .def(
                "__init__",
                [](nb::handle self, nb::handle video_to_caption, nb::handle segment_level_elements) {
                    // The converter is stored without a check; one that has no `convert` is
                    // noticed only when `load` asks for it.
                    nb::setattr(self, names::video_to_caption, video_to_caption);
                    nb::setattr(self, names::segment_level_elements, segment_level_elements);
                    nb::setattr(self, names::logger, log::logger_for_instance(this_module.get(), self));
                },
                nb::sig("def __init__(self, video_to_caption: BaseVideoToCaption, segment_level_elements: bool = "
                        "False) -> None"),
                nb::arg("video_to_caption").none(), nb::arg("segment_level_elements").none() = false,
                "Keeps the converter and the default output mode (True: one element per segment; False: one "
                "element for the whole video), and sets the logger, named after the concrete class.")
            .method("load",
                    load_method(
                        &load,
                        "Captions the video with the converter and gives its video elements (earlier elements are not "
                        "carried on).\n\n"
                        "Options (keyword arguments): ``segment_level_elements`` (default: the constructor's setting): "
                        "one element per segment when true, one element for the whole video when false; "
                        "``original_source`` (default None): the source recorded in the metadata, when given and not "
                        "empty (the frames are always read from ``source``)."))
            .def("_convert_video_caption_metadata_to_elements", &convert_video_caption_metadata_to_elements,
                 nb::sig("def _convert_video_caption_metadata_to_elements(self, video_caption_metadata: "
                         "VideoCaptionMetadata, source: str, segment_level_elements: bool, original_source: str | "
                         "None = None) -> list[Element]"),
                 nb::arg("video_caption_metadata").none(), nb::arg("source").none(),
                 nb::arg("segment_level_elements").none(), nb::arg("original_source").none() = nb::none(),
                 "Builds the base metadata, captures the keyframe media and builds the elements of the mode.")
            .def("_create_segment_level_elements", &create_segment_level_elements,
                 nb::sig("def _create_segment_level_elements(self, video_caption_metadata: VideoCaptionMetadata, "
                         "base_metadata: ElementMetadata, all_segments_media: list[list[Media]]) -> list[Element]"),
                 nb::arg("video_caption_metadata").none(), nb::arg("base_metadata").none(),
                 nb::arg("all_segments_media").none(), "One element per segment, in segment order.")
            .def("_extract_all_video_media", &extract_all_video_media,
                 nb::sig("def _extract_all_video_media(self, source: str, segments: list[Segment]) -> "
                         "list[list[Media]]"),
                 nb::arg("source").none(), nb::arg("segments").none(),
                 "The keyframe media of every segment, one list per segment: all times captured in one call; "
                 "when that fails, each time on its own, and a segment with a time that cannot be captured gets "
                 "an empty list.")
            .def("_process_frame_results", &process_frame_results,
                 nb::sig("def _process_frame_results(self, frames: list[bytes], timestamps: list[float], counts: "
                         "list[int]) -> list[list[Media]]"),
                 nb::arg("frames").none(), nb::arg("timestamps").none(), nb::arg("counts").none(),
                 "One media record per captured frame, cut into one list per segment by the counts.")
            .def("_create_element_from_segment", &create_element_from_segment,
                 nb::sig("def _create_element_from_segment(self, segment: Segment, video_summary: str, "
                         "base_metadata: ElementMetadata, segment_media: list[Media]) -> Element"),
                 nb::arg("segment").none(), nb::arg("video_summary").none(), nb::arg("base_metadata").none(),
                 nb::arg("segment_media").none(), "The element of one segment: its captions joined with blanks.")
            .def("_create_single_video_element", &create_single_video_element,
                 nb::sig("def _create_single_video_element(self, video_caption_metadata: VideoCaptionMetadata, "
                         "base_metadata: ElementMetadata, all_media: list[Media]) -> Element"),
                 nb::arg("video_caption_metadata").none(), nb::arg("base_metadata").none(), nb::arg("all_media").none(),
                 "The one element of the whole video: the summary as its text.")
            .build();
    // Runs after `build()`, since the steps are given the finished class.
    for (const Step *s : {&convert_metadata_step, &create_segment_level_step, &extract_all_media_step,
                          &process_frame_results_step, &create_from_segment_step, &create_single_step})
        s->remember(cls);
}

}  // namespace
}  // namespace vt::loader::video

VT_MODULE(vt::loader::video::kModule, vt::loader::video::init);
