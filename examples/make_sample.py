"""Writes examples/sample.pdf, the small report the end-to-end example reads."""
from pathlib import Path

import pymupdf

HERE = Path(__file__).resolve().parent

SECTIONS = [
    ("1. Introduction", [
        "This report describes the water quality of the northern reservoir during the first quarter.",
        "Samples were taken every week at four stations and analysed in the district laboratory.",
    ]),
    ("2. Method", [
        "Each sample was measured for acidity, turbidity and dissolved oxygen.",
        "Readings below the detection limit are reported as zero.",
    ]),
    ("3. Results", [
        "Acidity stayed within the permitted range at every station.",
        "Turbidity rose after the heavy rain in the sixth week and fell again within ten days.",
    ]),
    ("4. Conclusion", [
        "The reservoir met the drinking-water standard for the whole quarter.",
        "Monitoring continues at the same stations in the next quarter.",
    ]),
]

def page_frame(page, number):
    page.insert_text((72, 40), "Northern Reservoir - Quarterly Report", fontsize=9, fontname="helv")
    page.insert_text((280, 810), f"Page {number}", fontsize=9, fontname="helv")


def main() -> Path:
    doc = pymupdf.open()
    number = 0
    for index, (heading, paragraphs) in enumerate(SECTIONS):
        if index % 2 == 0:
            page = doc.new_page()
            number += 1
            page_frame(page, number)
            y = 90
            if index == 0:
                page.insert_text((72, y), "Water Quality Report", fontsize=22, fontname="hebo")
                y += 40
        page.insert_text((72, y), heading, fontsize=15, fontname="hebo")
        y += 26
        for text in paragraphs:
            page.insert_text((72, y), text, fontsize=10.5, fontname="helv")
            y += 18
        y += 14
    path = HERE / "sample.pdf"
    doc.save(path)
    return path


if __name__ == "__main__":
    print(main())
