"""PyMuPDF page and image utilities: image redraw, link lookup, page images."""

from __future__ import annotations

import base64
import io
import math
import random

import numpy as np
import pymupdf
import pytest
from PIL import Image, UnidentifiedImageError

from vorn_tavrine.loader.pdf import pymupdf_utils as utils
from vorn_tavrine.loader.pdf.pdf_loader_utils import bbox_to_coordinates
from vorn_tavrine.model.element import ElementMetadata

from pdf_fixtures import jpeg_bytes, png_bytes


def gradient(mode="RGB", size=(200, 100)) -> bytes:
    w, h = size
    arr = np.zeros((h, w, 3), dtype=np.uint8)
    arr[..., 0] = np.arange(w)[None, :] % 256
    arr[..., 1] = (np.arange(h)[:, None] * 2) % 256
    image = Image.fromarray(arr, "RGB")
    if mode != "RGB":
        image = image.convert(mode)
    buffer = io.BytesIO()
    image.save(buffer, "PNG" if mode != "CMYK" else "JPEG", quality=100)
    return buffer.getvalue()


def decode(data: bytes) -> Image.Image:
    assert data.startswith(b"\x89PNG")
    image = Image.open(io.BytesIO(data))
    image.load()
    return image


def reference_redraw(image_bytes: bytes, transform) -> Image.Image:
    """The redraw computed step by step with NumPy, for comparing pixels."""
    image = Image.open(io.BytesIO(image_bytes))
    image.load()
    if image.mode == "CMYK":
        image = image.convert("RGB")
    a, b, c, d, _e, _f = transform
    W, H = image.size
    P = np.array([[a / W, c / H], [b / W, d / H]], dtype=np.float64)
    ppp = max(W / math.hypot(a, b), H / math.hypot(c, d))
    corners = np.array([[0, 0], [W, 0], [0, H], [W, H]], dtype=np.float64)
    out = (P @ corners.T).T * ppp
    min_xy, max_xy = out.min(axis=0), out.max(axis=0)
    size = (max(1, math.ceil(max_xy[0] - min_xy[0])), max(1, math.ceil(max_xy[1] - min_xy[1])))
    Q = np.linalg.inv(P)
    S = Q / ppp
    t = Q @ (min_xy / ppp)
    coeffs = (S[0, 0], S[0, 1], t[0], S[1, 0], S[1, 1], t[1])
    return image.transform(size, Image.Transform.AFFINE, coeffs, resample=Image.Resampling.BICUBIC)


# ----------------------------------------------------------- image redraw --


def test_identity_placement_keeps_pixels_and_ignores_translation():
    src = gradient()
    out = decode(utils.fix_image_with_transform(src, (100, 0, 0, 50, 10, 20)))
    assert out.size == (200, 100)
    assert np.array_equal(np.asarray(out), np.asarray(decode(src)))


def test_mirrored_and_quarter_turned_placements():
    src = gradient()
    original = np.asarray(decode(src))
    flipped = decode(utils.fix_image_with_transform(src, (100, 0, 0, -50, 0, 0)))
    assert flipped.size == (200, 100)
    assert np.array_equal(np.asarray(flipped), original[::-1])
    turned = decode(utils.fix_image_with_transform(image_bytes=src, transform=(0, 100, -50, 0, 0, 0)))
    assert turned.size == (100, 200)
    # Source pixel (u, v) lands at (100 - v, u): the top-left corner ends top right.
    arr = np.asarray(turned)
    for u, v in [(0, 0), (10, 3), (150, 60)]:
        assert tuple(arr[u, 99 - v]) == tuple(original[v, u])


def test_density_is_the_higher_of_the_two_edges():
    out = decode(utils.fix_image_with_transform(png_bytes((40, 10)), (10, 0, 0, 10, 0, 0)))
    assert out.size == (40, 40)


@pytest.mark.parametrize("transform", [(0, 0, 0, 0, 5, 5), (1e-7, 0, 0, 1e-6, 0, 0)])
def test_degenerate_placement_keeps_geometry(transform):
    src = jpeg_bytes((30, 20))
    out = decode(utils.fix_image_with_transform(src, transform))
    assert out.size == (30, 20)
    assert np.array_equal(np.asarray(out), np.asarray(Image.open(io.BytesIO(src)).convert("RGB")))


@pytest.mark.parametrize(
    "transform",
    [
        (float("nan"), 0, 0, 50, 0, 0),
        (100, float("inf"), 0, 50, 0, 0),
        (float("-inf"), 0, 0, 50, 0, 0),
        # Edges of very different density: 1 page unit across 200 pixels, a
        # long edge 1e6 units for 100 pixels, would need about 2e14 pixels.
        (1, 0, 0, 1e6, 0, 0),
        (1e-5, 0, 0, 50, 0, 0),
    ],
)
def test_untrusted_placement_never_asks_for_a_huge_or_invalid_image(transform):
    out = decode(utils.fix_image_with_transform(gradient(), transform))
    assert out.size == (200, 100)


@pytest.mark.filterwarnings("ignore::PIL.Image.DecompressionBombWarning")
def test_size_cap_follows_the_imaging_library_limit(monkeypatch):
    src = gradient()
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 200 * 100 - 1)
    assert decode(utils.fix_image_with_transform(src, (0, 100, -50, 0, 0, 0))).size == (200, 100)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", 200 * 100)
    assert decode(utils.fix_image_with_transform(src, (0, 100, -50, 0, 0, 0))).size == (100, 200)
    monkeypatch.setattr(Image, "MAX_IMAGE_PIXELS", None)
    assert decode(utils.fix_image_with_transform(src, (0, 100, -50, 0, 0, 0))).size == (100, 200)
    assert decode(utils.fix_image_with_transform(src, (1e-300, 0, 0, 1e300, 0, 0))).size == (200, 100)


def _identity_sources():
    noise = Image.effect_noise((37, 23), 80)
    alpha = noise.rotate(180)
    palette = noise.convert("P", palette=Image.Palette.ADAPTIVE, colors=40)
    palette.info["transparency"] = 3
    rgb = Image.merge("RGB", (noise, alpha, noise.transpose(Image.Transpose.FLIP_LEFT_RIGHT)))
    with_profile = rgb.copy()
    with_profile.info["icc_profile"] = b"not really a profile"
    sources = {
        "1": noise.convert("1"), "L": noise, "P": palette, "RGB": rgb, "RGB with profile": with_profile,
        "LA": Image.merge("LA", (noise, alpha)), "RGBA": Image.merge("RGBA", (*rgb.split(), alpha)),
        "I;16": noise.convert("I").point(lambda v: v * 250).convert("I;16"),
    }
    out = {}
    for name, image in sources.items():
        buffer = io.BytesIO()
        image.save(buffer, "PNG", icc_profile=image.info.get("icc_profile"))
        out[name] = buffer.getvalue()
    buffer = io.BytesIO()
    rgb.save(buffer, "JPEG", quality=90, dpi=(300, 300))
    out["JPEG"] = buffer.getvalue()
    return out


@pytest.mark.parametrize("name,data", _identity_sources().items(), ids=lambda v: v if isinstance(v, str) else "")
@pytest.mark.parametrize("transform", [(37, 0, 0, 23, 5, 6), (74, 0, 0, 46, 0, 0)])
def test_a_placement_that_shows_the_image_as_it_is_gives_the_bytes_of_the_full_redraw(name, data, transform):
    # The redraw of an identity placement is skipped for the modes it would copy: the PNG must
    # stay byte for byte what the imaging library's own redraw and encoding give.
    image = Image.open(io.BytesIO(data))
    image.load()
    redrawn = image.transform(image.size, Image.Transform.AFFINE, (1, 0, 0, 0, 1, 0),
                              resample=Image.Resampling.BICUBIC)
    buffer = io.BytesIO()
    redrawn.save(buffer, format="PNG")
    assert utils.fix_image_with_transform(data, transform) == buffer.getvalue()


def test_image_bytes_are_decoded_once_while_the_preparation_is_the_modules_own(monkeypatch):
    from PIL import ImageFile

    decodes = []
    original_load = ImageFile.ImageFile.load

    def counting_load(self):
        if self.tile:  # not decoded yet
            decodes.append(self.format)
        return original_load(self)

    monkeypatch.setattr(ImageFile.ImageFile, "load", counting_load)
    out = decode(utils.fix_image_with_transform(jpeg_bytes((30, 20)), (30, 0, 0, 40, 0, 0)))
    assert decodes == ["JPEG", "PNG"]  # the source once, then the result here
    assert out.size == (30, 40)


def _noise(mode, size, rng):
    bands = [Image.effect_noise(size, rng.uniform(10, 120)) for _ in range(len(mode))]
    if rng.random() < 0.4:  # flat stretches and sharp edges, as on a scanned page
        bands = [band.point(lambda v: 255 if v > 140 else 0) for band in bands]
    return bands[0] if mode == "L" else Image.merge(mode, bands)


def _coefficients(rng):
    kind = rng.randrange(5)
    if kind == 0:  # a placement a hair off the image's own size
        s = 1 + rng.choice((1, -1)) * 10 ** rng.uniform(-9, -2)
        return (s, 0.0, 0.0, 0.0, 1 + rng.uniform(-1e-3, 1e-3), 0.0)
    if kind == 1:  # stretched, mirrored, shifted
        return (rng.choice((1, -1)) * rng.uniform(0.3, 3), 0.0, rng.uniform(-60, 60), 0.0,
                rng.choice((1, -1)) * rng.uniform(0.3, 3), rng.uniform(-60, 60))
    if kind == 2:  # turned by any angle
        turn, scale = rng.uniform(0, 2 * math.pi), rng.uniform(0.5, 2)
        return (scale * math.cos(turn), -scale * math.sin(turn), rng.uniform(-50, 50),
                scale * math.sin(turn), scale * math.cos(turn), rng.uniform(-50, 50))
    if kind == 3:  # sheared
        return (1.0, rng.uniform(-1, 1), 0.0, rng.uniform(-1, 1), 1.0, 0.0)
    return (0.0, -1.0, rng.uniform(0, 90), 1.0, -0.0, 0.0)  # a quarter turn, a signed zero


@pytest.mark.parametrize("seed", range(8))
def test_the_bicubic_redraw_is_the_imaging_librarys_pixel_for_pixel(seed):
    # The C++ redraw stands in for the library's affine transform with bicubic resampling.
    rng = random.Random(seed)
    for _ in range(60):
        mode = rng.choice(("L", "RGB"))
        image = _noise(mode, (rng.choice((1, 2, rng.randint(3, 90))), rng.choice((1, rng.randint(2, 90)))), rng)
        image.info["dpi"] = (300, 300)
        size, coefficients = (rng.randint(1, 130), rng.randint(1, 130)), _coefficients(rng)
        ours = utils._bicubic_redraw(image, size, coefficients)
        theirs = image.transform(size, Image.Transform.AFFINE, coefficients, resample=Image.Resampling.BICUBIC)
        assert (ours.mode, ours.size, ours.info) == (theirs.mode, theirs.size, theirs.info)
        assert ours.tobytes() == theirs.tobytes(), (mode, image.size, size, coefficients)


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_the_bicubic_redraw_of_a_large_image_shared_among_threads(mode):
    rng = random.Random(7)
    image = _noise(mode, (1500, 1000), rng)
    for coefficients in ((0.9999999, 0.0, 0.0, 0.0, 1.0000001, 0.0), (0.5, 0.0, 3.0, 0.0, -0.75, 700.0),
                         (0.8, 0.3, 0.0, -0.3, 0.8, 200.0)):
        size = (1501, 1002)
        theirs = image.transform(size, Image.Transform.AFFINE, coefficients, resample=Image.Resampling.BICUBIC)
        assert utils._bicubic_redraw(image, size, coefficients).tobytes() == theirs.tobytes()


def test_modes():
    cmyk = utils.fix_image_with_transform(gradient("CMYK"), (100, 0, 0, 50, 0, 0))
    assert decode(cmyk).mode == "RGB"
    rgba = decode(utils.fix_image_with_transform(png_bytes((20, 20), (0, 255, 0, 255), "RGBA"), (10, 10, -10, 10, 0, 0)))
    assert rgba.mode == "RGBA"
    assert rgba.getpixel((0, 0))[3] == 0  # uncovered corner of a 45-degree turn
    rgb = decode(utils.fix_image_with_transform(png_bytes((20, 20), (0, 255, 0)), (10, 10, -10, 10, 0, 0)))
    assert rgb.getpixel((0, 0)) == (0, 0, 0)
    assert min(rgb.size) >= 1


@pytest.mark.parametrize("seed", range(6))
def test_redraw_matches_a_numpy_reference(seed):
    rng = random.Random(seed)
    src = gradient(size=(rng.randint(5, 60), rng.randint(5, 60)))
    angle = rng.uniform(0, 2 * math.pi)
    sx, sy, shear = rng.uniform(5, 80), rng.uniform(5, 80), rng.uniform(-0.5, 0.5)
    a, b = sx * math.cos(angle), sx * math.sin(angle)
    c, d = sy * (-math.sin(angle) + shear), sy * math.cos(angle)
    transform = (a, b, c, d, rng.uniform(0, 500), rng.uniform(0, 500))
    ours = decode(utils.fix_image_with_transform(src, transform))
    ref = reference_redraw(src, transform)
    assert ours.size == ref.size
    diff = np.abs(np.asarray(ours, dtype=int) - np.asarray(ref, dtype=int))
    assert diff.max() <= 1


def test_redraw_errors():
    with pytest.raises(UnidentifiedImageError):
        utils.fix_image_with_transform(b"not an image", (1, 0, 0, 1, 0, 0))
    with pytest.raises(ValueError, match="expected 6, got 5"):
        utils.fix_image_with_transform(png_bytes(), (1, 0, 0, 1, 0))
    with pytest.raises(ValueError, match="too many values"):
        utils.fix_image_with_transform(png_bytes(), (1, 0, 0, 1, 0, 0, 0))


# ---------------------------------------------------------- image element --

BASE = ElementMetadata(source="doc.pdf", source_type="pdf", loaded_datetime="2026-01-01 00:00:00", extra_key=1)


def test_extract_image_element_without_transform_keeps_bytes():
    data = jpeg_bytes()
    block = {"image": data, "bbox": (10.5, 20.2, 40.7, 50.5), "ext": "jpeg"}
    element = utils.extract_image_element(block, 0, BASE, 595, 842)
    meta = element.metadata.model_dump()
    assert list(meta) == ["source", "source_type", "loaded_datetime", "coordinates", "layout_width",
                          "layout_height", "page_number", "media"]
    assert meta["coordinates"] == [10, 41, 50, 20]
    assert (meta["layout_width"], meta["layout_height"], meta["page_number"]) == (595, 842, 1)
    (media,) = meta["media"]
    assert base64.b64decode(media["media_content"], validate=True) == data
    assert media["media_type"] == "image" and media["media_content_type"] == "base64"
    assert element.text == f"[{media['media_id']}]"
    assert element.structure == "image"


def test_extract_image_element_with_transform_and_empty_image():
    block = {"image": png_bytes((40, 20)), "bbox": (300, 100, 340, 180), "transform": (0, -80, 40, 0, 300, 180)}
    element = utils.extract_image_element(block, page_idx=2, element_metadata=BASE, page_layout_width=1,
                                          page_layout_height=2)
    image = decode(base64.b64decode(element.metadata.media[0]["media_content"]))
    assert image.size == (20, 40)
    assert element.metadata.page_number == 3
    assert utils.extract_image_element({"image": b"", "bbox": (0, 0, 1, 1)}, 0, BASE, 1, 1) is None
    with pytest.raises(KeyError):
        utils.extract_image_element({"bbox": (0, 0, 1, 1)}, 0, BASE, 1, 1)


# ------------------------------------------------------------------ links --

LINK = {"from": pymupdf.Rect(100, 100, 200, 120), "uri": "https://a"}


@pytest.mark.parametrize(
    ("text_rect", "matches"),
    [
        ((100, 100, 109, 120), False),  # only in the outer tenth
        ((100, 100, 110, 120), False),  # ends where the inner area begins
        ((105, 100, 115, 120), True),
        ((150, 90, 160, 102), False),  # top tenth only
        ((150, 90, 160, 103), True),
        ((190.5, 118, 250, 130), False),
    ],
)
def test_find_related_link(text_rect, matches):
    assert (utils.find_related_link(text_rect, [LINK]) is LINK) is matches


def test_find_related_link_order_and_degenerate_links():
    first = {"from": (0, 0, 100, 100)}
    second = {"from": (0, 0, 100, 100)}
    assert utils.find_related_link((40, 40, 60, 60), [first, second]) is first
    assert utils.find_related_link((40, 40, 60, 60), [{"from": (50, 0, 50, 100)}]) is None
    assert utils.find_related_link((40, 40, 60, 60), [{"from": (0, 50, 100, 50)}]) is None
    assert utils.find_related_link((40, 40, 60, 60), []) is None
    with pytest.raises(KeyError):
        utils.find_related_link((40, 40, 60, 60), [{"uri": "x"}])


def test_find_related_link_agrees_with_the_library():
    rng = random.Random(7)
    for _ in range(3000):
        def rect():
            x0, y0 = rng.choice([rng.uniform(0, 100), float(rng.randint(0, 100))]), rng.uniform(0, 100)
            return (x0, y0, x0 + rng.choice([0, rng.uniform(-5, 40), rng.randint(0, 40)]),
                    y0 + rng.choice([0, rng.uniform(-5, 40)]))
        link, text = rect(), rect()
        w, h = link[2] - link[0], link[3] - link[1]
        reduced = pymupdf.Rect(link[0] + 0.1 * w, link[1] + 0.1 * h, link[2] - 0.1 * w, link[3] - 0.1 * h)
        expected = reduced.intersects(text)
        assert (utils.find_related_link(text, [{"from": pymupdf.Rect(link)}]) is not None) == expected, (link, text)


# ------------------------------------------------------------------ pages --


@pytest.fixture
def page():
    doc = pymupdf.open()
    p = doc.new_page(width=595.28, height=841.89)
    p.insert_text((72, 72), "x", fontsize=12)
    yield p
    doc.close()


@pytest.mark.parametrize(("dpi", "size"), [(72, (100, 50)), (144, (200, 100)), (150, (209, 105))])
def test_convert_page_to_image_base64(dpi, size):
    doc = pymupdf.open()
    page = doc.new_page(width=100, height=50)
    image = decode(base64.b64decode(utils.convert_page_to_image_base64(page, dpi), validate=True))
    assert image.size == size
    assert image.mode == "RGB"


def test_create_page_element(page):
    element = utils.create_page_element("AAAA", 7, page, BASE)
    assert element.structure == "image"
    meta = element.metadata.model_dump()
    assert list(meta) == ["source", "source_type", "loaded_datetime", "media", "coordinates", "layout_width",
                          "layout_height", "page_number"]
    assert meta["coordinates"] == [0, 595, 842, 0]
    assert (meta["layout_width"], meta["layout_height"], meta["page_number"]) == (595, 842, 7)
    assert meta["media"][0]["media_content"] == "AAAA"
    assert element.text == "[" + meta["media"][0]["media_id"] + "]"
    assert utils.create_page_element("AAAA", 1, page, BASE, structure="page").structure == "page"


@pytest.mark.parametrize(("width", "expected"), [(612.5, 612), (613.5, 614), (595.5, 596)])
def test_page_sizes_round_half_to_even(width, expected):
    doc = pymupdf.open()
    p = doc.new_page(width=width, height=100)
    assert utils.create_page_element("", 1, p, BASE).metadata.layout_width == expected


def test_bbox_to_coordinates_is_shared():
    assert utils.bbox_to_coordinates is bbox_to_coordinates


def test_image_bytes_are_prepared_through_the_shared_helper(monkeypatch):
    from unittest import mock

    import vorn_tavrine.utils.image_utils as image_utils

    src = png_bytes()
    with mock.patch("vorn_tavrine.loader.pdf.pymupdf_utils.prepare_image_bytes_for_pil",
                    wraps=image_utils.prepare_image_bytes_for_pil) as prepare:
        utils.fix_image_with_transform(src, (40, 0, 0, 20, 0, 0))
    prepare.assert_called_once_with(src)


def _images_pdf(tmp_path) -> str:
    doc = pymupdf.open()
    for page_number in range(2):
        page = doc.new_page()
        for i, rotate in enumerate((0, 90, 180)):
            color = (40 * i, 200 - 60 * page_number, 90)
            top = 60 + 220 * i
            page.insert_image(pymupdf.Rect(72, top, 272, top + 90 + 30 * i), stream=png_bytes((60, 25), color),
                              rotate=rotate, keep_proportion=False)
    path = tmp_path / "images.pdf"
    doc.save(path)
    return str(path)


def _image_pixels(elements) -> list:
    out = []
    for element in elements:
        for media in element["metadata"].get("media", []):
            with Image.open(io.BytesIO(base64.b64decode(media["media_content"]))) as image:
                out.append((element["metadata"]["page_number"], image.mode, image.size, image.tobytes()))
    return out


def test_redraws_on_worker_threads_match_one_by_one_redraws(tmp_path):
    from unittest import mock

    from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader
    from vorn_tavrine.loader.pdf import pymupdf_loader

    source = _images_pdf(tmp_path)
    one_by_one = []
    with pymupdf.open(source) as doc:
        for page in doc:
            for block in page.get_text("dict")["blocks"]:
                if "image" in block:
                    redrawn = utils.fix_image_with_transform(block["image"], block["transform"])
                    with Image.open(io.BytesIO(redrawn)) as image:
                        one_by_one.append((page.number + 1, image.mode, image.size, image.tobytes()))
    assert len(one_by_one) == 6

    calls = []

    def patched(*args):
        calls.append(args[1])
        return utils.extract_image_element(*args)

    for loader in (PyMuPDFLoader(), PyMuPDFSpanLoader()):
        assert _image_pixels(loader.load(source)) == one_by_one  # over the whole document
        assert _image_pixels(loader.load(source, sort_elements=list)) == one_by_one  # page by page
    with mock.patch.object(pymupdf_loader, "extract_image_element", patched):
        assert _image_pixels(PyMuPDFLoader().load(source)) == one_by_one  # the host's function, in order
    assert calls == [0, 0, 0, 1, 1, 1]


def test_a_failed_redraw_reaches_the_caller(tmp_path):
    from unittest import mock

    from vorn_tavrine.loader.pdf import PyMuPDFLoader

    source = _images_pdf(tmp_path)
    with mock.patch.object(utils, "prepare_image_bytes_for_pil", side_effect=ValueError("unreadable image")):
        with pytest.raises(ValueError, match="unreadable image"):
            PyMuPDFLoader().load(source)


# ----------------------------------------------------- the loader's pool --


class _CountedPool:
    """Records the redraw pools made and shut down, through the library's executor."""

    def __init__(self):
        from concurrent.futures import ThreadPoolExecutor

        self.made, self.shut = [], []
        counter = self

        class Pool(ThreadPoolExecutor):
            def __init__(self, *args, **kwargs):
                super().__init__(*args, **kwargs)
                counter.made.append(self)

            def shutdown(self, *args, **kwargs):
                counter.shut.append(self)
                return super().shutdown(*args, **kwargs)

        self.cls = Pool


@pytest.mark.parametrize("loader_name", ["PyMuPDFLoader", "PyMuPDFSpanLoader"])
def test_a_loader_keeps_one_redraw_pool_for_its_life(loader_name, tmp_path):
    import copy
    import gc
    import pickle
    from unittest import mock

    from vorn_tavrine.loader import pdf

    source = _images_pdf(tmp_path)
    pools = _CountedPool()
    with mock.patch("concurrent.futures.ThreadPoolExecutor", pools.cls):
        loader = getattr(pdf, loader_name)()
        state = dict(vars(loader))
        first = _image_pixels(loader.load(source))
        for _ in range(3):
            assert _image_pixels(loader.load(source)) == first
        assert len(pools.made) == 1 and pools.shut == []
        # The pool is no part of the loader's state: a copy or a pickled loader carries none.
        assert vars(loader) == state
        for make_twin in (copy.copy, copy.deepcopy, lambda x: pickle.loads(pickle.dumps(x))):
            twin = make_twin(loader)
            assert vars(twin) == state
            assert _image_pixels(twin.load(source)) == first
            del twin
            gc.collect()
            assert pools.shut == pools.made[1:]  # each twin's own pool, shut down with it
        assert len(pools.made) == 4
        del loader
        gc.collect()
        assert pools.shut == pools.made[1:] + pools.made[:1]


def test_a_forked_child_redraws_on_a_pool_of_its_own(tmp_path):
    from capped import assert_survives, run_capped

    source = _images_pdf(tmp_path)
    result = run_capped(f"""
        import os
        from vorn_tavrine.loader.pdf import PyMuPDFLoader
        loader = PyMuPDFLoader()
        parent = loader.load({source!r})
        pid = os.fork()
        if pid == 0:
            child = loader.load({source!r})
            os._exit(0 if len(child) == len(parent) else 3)
        _, status = os.waitpid(pid, 0)
        print("child", os.waitstatus_to_exitcode(status))
    """, timeout=120)
    assert_survives(result)
    assert result.stdout.split() == ["child", "0"], result.stderr[-2000:]


# ------------------------------------------------ images that do not decode --


def _jpx(size=(64, 48), seed=1) -> bytes:
    image = Image.effect_noise(size, 40 + seed).convert("RGB")
    buffer = io.BytesIO()
    image.save(buffer, "JPEG2000")
    return buffer.getvalue()


def _broken_image_pdf(tmp_path, *, alone_on_page=False) -> str:
    """Page 1: text, a good image, an image whose JPEG 2000 stream is cut short, text.
    Page 2: another good image and text (or, `alone_on_page`, only a broken image)."""
    good, bad, other = _jpx(seed=1), _jpx(seed=2), _jpx(seed=3)
    doc = pymupdf.open()
    page = doc.new_page()
    page.insert_text((72, 60), "Before the images")
    page.insert_image(pymupdf.Rect(72, 80, 200, 176), stream=good)
    page.insert_image(pymupdf.Rect(72, 200, 200, 296), stream=bad)
    page.insert_text((72, 340), "After the images")
    page = doc.new_page()
    if alone_on_page:
        page.insert_image(pymupdf.Rect(72, 80, 200, 176), stream=bad)
    else:
        page.insert_image(pymupdf.Rect(72, 80, 200, 176), stream=other)
        page.insert_text((72, 240), "Second page")
    data = doc.tobytes()
    assert data.count(bad) == 1
    broken = bad[: len(bad) // 2].ljust(len(bad), b"\0")
    path = tmp_path / "broken.pdf"
    path.write_bytes(data.replace(bad, broken))
    return str(path)


def _summary(elements) -> list:
    out = []
    for element in elements:
        meta = element["metadata"]
        if element["structure"] == "image":
            out.append((meta["page_number"], "image", decode(base64.b64decode(meta["media"][0]["media_content"])).size))
        else:
            out.append((meta["page_number"], element["text"]))
    return out


def _host_extract(*args):
    return utils.extract_image_element(*args)


LOAD_WAYS = {
    "whole document": {},
    "page by page": {"sort_elements": list},
    "host's image step": {"patch": True},
}


@pytest.mark.parametrize("way", LOAD_WAYS, ids=str)
@pytest.mark.parametrize("loader_name", ["PyMuPDFLoader", "PyMuPDFSpanLoader"])
def test_an_image_that_cannot_be_decoded_is_left_out_with_a_warning(loader_name, way, tmp_path, caplog):
    import logging
    from unittest import mock

    from vorn_tavrine.loader import pdf

    source = _broken_image_pdf(tmp_path)
    module = __import__(f"vorn_tavrine.loader.pdf.{'pymupdf_span_loader' if 'Span' in loader_name else 'pymupdf_loader'}",
                        fromlist=["x"])
    options = dict(LOAD_WAYS[way])
    patched = options.pop("patch", False)
    loader = getattr(pdf, loader_name)()
    with caplog.at_level(logging.WARNING), \
            mock.patch.object(module, "extract_image_element", _host_extract) if patched else _nothing():
        elements = loader.load(source, **options)
    summary = _summary(elements)
    assert [s for s in summary if s[1] == "image"] == [(1, "image", (64, 48)), (2, "image", (64, 48))]
    assert [s[1] for s in summary if s[1] != "image"][:1] == ["Before the images"]
    assert any(s[1].startswith("Second") for s in summary)
    warnings = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1
    assert warnings[0].startswith("The image of block ") and " on page 1 (jpx, 64 x 48 pixels) cannot be " \
        "decoded and is left out: " in warnings[0]


@pytest.mark.parametrize("way", LOAD_WAYS, ids=str)
@pytest.mark.parametrize("fallback", [True, False])
def test_a_page_left_empty_by_an_undecodable_image_becomes_its_page_image(way, fallback, tmp_path):
    from unittest import mock

    from vorn_tavrine.loader.pdf import PyMuPDFLoader, pymupdf_loader

    source = _broken_image_pdf(tmp_path, alone_on_page=True)
    options = dict(LOAD_WAYS[way])
    patched = options.pop("patch", False)
    with mock.patch.object(pymupdf_loader, "extract_image_element", _host_extract) if patched else _nothing():
        summary = _summary(PyMuPDFLoader(fallback_to_image=fallback, page_dpi=72).load(source, **options))
    second_page = [s for s in summary if s[0] == 2]
    assert second_page == ([(2, "image", (595, 842))] if fallback else [])
    assert [s for s in summary if s[0] == 1 and s[1] == "image"] == [(1, "image", (64, 48))]


def test_other_failures_of_a_redraw_still_reach_the_caller(tmp_path):
    from unittest import mock

    from vorn_tavrine.loader.pdf import PyMuPDFLoader

    source = _broken_image_pdf(tmp_path)
    with mock.patch.object(utils, "fix_image_with_transform", side_effect=MemoryError("no room")):
        with pytest.raises(MemoryError, match="no room"):
            PyMuPDFLoader().load(source)


def test_extract_image_element_leaves_out_an_image_that_cannot_be_decoded(caplog):
    import logging

    block = {"image": b"\x00\x00\x00\x0cjP  \r\n\x87\n" + bytes(40), "bbox": (0, 0, 10, 10),
             "transform": (10, 0, 0, 10, 0, 0), "number": 4, "ext": "jpx", "width": 64, "height": 48}
    with caplog.at_level(logging.WARNING):
        assert utils.extract_image_element(block, 2, BASE, 1, 1) is None
    (message,) = [r.getMessage() for r in caplog.records]
    assert message.startswith("The image of block 4 on page 3 (jpx, 64 x 48 pixels) cannot be decoded and is left "
                              "out: ")
    with pytest.raises(UnidentifiedImageError):  # the redraw itself still raises
        utils.fix_image_with_transform(block["image"], block["transform"])


class _nothing:
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        return False


def test_an_image_placed_alike_again_is_redrawn_once(tmp_path, monkeypatch):
    from vorn_tavrine.loader.pdf import PyMuPDFLoader, PyMuPDFSpanLoader

    logo, other = png_bytes((60, 25), (200, 30, 90)), png_bytes((60, 25), (20, 130, 90))
    doc = pymupdf.open()
    for n in range(3):
        page = doc.new_page()
        page.insert_image(pymupdf.Rect(72 + 10 * n, 40, 192 + 10 * n, 80), stream=logo, keep_proportion=False)
        page.insert_image(pymupdf.Rect(72, 300, 192, 345 + 10 * n), stream=logo, keep_proportion=False)
        page.insert_image(pymupdf.Rect(72, 500, 192, 550), stream=other, rotate=90, keep_proportion=False)
    source = str(tmp_path / "logos.pdf")
    doc.save(source)
    one_by_one = []
    with pymupdf.open(source) as pdf:
        for page in pdf:
            for block in page.get_text("dict")["blocks"]:
                if "image" in block:
                    with Image.open(io.BytesIO(utils.fix_image_with_transform(block["image"],
                                                                              block["transform"]))) as image:
                        one_by_one.append((page.number + 1, image.mode, image.size, image.tobytes()))
    assert len(one_by_one) == 9

    redraws = []
    original = Image.Image.save

    def counted(self, *args, **kwargs):
        redraws.append(self.size)
        return original(self, *args, **kwargs)

    monkeypatch.setattr(Image.Image, "save", counted)
    for loader in (PyMuPDFLoader(), PyMuPDFSpanLoader()):
        redraws.clear()
        assert _image_pixels(loader.load(source)) == one_by_one
        # The logo at one size on every page, at three heights, and the other image: five redraws.
        assert len(redraws) == 5
