"""Builds small DOCX files with footnotes for the DOCX loader tests."""
import re
import zipfile

import docx
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def make(path, notes, body_refs):
    """A document whose one paragraph holds `body_refs` (note id, text before it) and whose notes are `notes` (id, paragraphs)."""
    d = docx.Document()
    d.add_paragraph("PLACEHOLDER")
    d.save(path)
    with zipfile.ZipFile(path) as z:
        m = {n: z.read(n) for n in z.namelist()}
    runs = "".join(f'<w:r><w:t xml:space="preserve">{t} </w:t></w:r><w:r><w:footnoteReference w:id="{i}"/></w:r>' for i, t in body_refs)
    xml = m["word/document.xml"].decode()
    xml = re.sub(r'<w:r>(?:(?!<w:r>).)*PLACEHOLDER.*?</w:r>', runs, xml, flags=re.S)
    m["word/document.xml"] = xml.encode()
    fn = [f'<w:footnotes {W}><w:footnote w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:footnote><w:footnote w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:footnote>']
    for i, paras in notes:
        fn.append(f'<w:footnote w:id="{i}">' + "".join(f'<w:p><w:r><w:t>{t}</w:t></w:r></w:p>' for t in paras) + '</w:footnote>')
    fn.append('</w:footnotes>')
    m["word/footnotes.xml"] = "".join(fn).encode()
    rels = m["word/_rels/document.xml.rels"].decode().replace("</Relationships>", '<Relationship Id="rIdFn" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/footnotes" Target="footnotes.xml"/></Relationships>')
    m["word/_rels/document.xml.rels"] = rels.encode()
    ct = m["[Content_Types].xml"].decode().replace("</Types>", '<Override PartName="/word/footnotes.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.footnotes+xml"/></Types>')
    m["[Content_Types].xml"] = ct.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in m.items():
            z.writestr(n, data)
