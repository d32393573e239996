"""Builds small DOCX files with footnotes for the DOCX loader tests."""
import re
import zipfile

import docx
W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"'
def make(path, notes, body_refs, kind="footnote"):
    """A document whose one paragraph holds `body_refs` (note id, text before it) and whose notes are `notes` (id, paragraphs);
    `kind` is "footnote" or "endnote"."""
    d = docx.Document()
    d.add_paragraph("PLACEHOLDER")
    d.save(path)
    with zipfile.ZipFile(path) as z:
        m = {n: z.read(n) for n in z.namelist()}
    runs = "".join(f'<w:r><w:t xml:space="preserve">{t} </w:t></w:r><w:r><w:{kind}Reference w:id="{i}"/></w:r>' for i, t in body_refs)
    xml = m["word/document.xml"].decode()
    xml = re.sub(r'<w:r>(?:(?!<w:r>).)*PLACEHOLDER.*?</w:r>', runs, xml, flags=re.S)
    m["word/document.xml"] = xml.encode()
    fn = [f'<w:{kind}s {W}><w:{kind} w:type="separator" w:id="-1"><w:p><w:r><w:separator/></w:r></w:p></w:{kind}><w:{kind} w:type="continuationSeparator" w:id="0"><w:p><w:r><w:continuationSeparator/></w:r></w:p></w:{kind}>']
    for i, paras in notes:
        fn.append(f'<w:{kind} w:id="{i}">' + "".join(f'<w:p><w:r><w:t>{t}</w:t></w:r></w:p>' for t in paras) + f'</w:{kind}>')
    fn.append(f'</w:{kind}s>')
    m[f"word/{kind}s.xml"] = "".join(fn).encode()
    rels = m["word/_rels/document.xml.rels"].decode().replace("</Relationships>", f'<Relationship Id="rIdFn" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/{kind}s" Target="{kind}s.xml"/></Relationships>')
    m["word/_rels/document.xml.rels"] = rels.encode()
    ct = m["[Content_Types].xml"].decode().replace("</Types>", f'<Override PartName="/word/{kind}s.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.{kind}s+xml"/></Types>')
    m["[Content_Types].xml"] = ct.encode()
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        for n, data in m.items():
            z.writestr(n, data)
