#!/usr/bin/env python3
"""Writes a long German test report as LibreOffice flat XML: one section per page with a
heading, paragraphs, a bulleted list and a table with a header row. Usage:
make_long_fodt.py OUT.fodt [SECTIONS]"""
import sys
from xml.sax.saxutils import escape

out = sys.argv[1]
sections = int(sys.argv[2]) if len(sys.argv) > 2 else 600

HEAD = """<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 xmlns:meta="urn:oasis:names:tc:opendocument:xmlns:meta:1.0"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:meta><dc:title>Langer Prüfbericht</dc:title><dc:language>de-DE</dc:language></office:meta>
 <office:styles>
  <style:default-style style:family="paragraph"><style:text-properties fo:language="de" fo:country="DE"/></style:default-style>
  <style:style style:name="Heading_20_1" style:display-name="Heading 1" style:family="paragraph" style:default-outline-level="1"/>
  <style:style style:name="Heading_20_2" style:display-name="Heading 2" style:family="paragraph" style:default-outline-level="2"/>
 </office:styles>
 <office:automatic-styles>
  <style:style style:name="PB" style:family="paragraph" style:parent-style-name="Heading_20_2"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
  <text:h text:style-name="Heading_20_1" text:outline-level="1">Langer Prüfbericht</text:h>
"""

WORDS = ("Barrierefreiheit Dokument Prüfung Struktur Überschrift Absatz Tabelle Liste Verwaltung "
         "Bericht Kapitel Ergebnis Anforderung Lesereihenfolge Alternativtext Sprache").split()


def sentence(i, n):
    return " ".join(WORDS[(i * 7 + k * 3) % len(WORDS)] for k in range(n)) + "."


def section(i):
    parts = [f'<text:h text:style-name="PB" text:outline-level="2">Abschnitt {i + 1}</text:h>']
    for p in range(3):
        parts.append("<text:p>" + escape(" ".join(sentence(i + p + s, 12) for s in range(4))) + "</text:p>")
    parts.append("<text:list>")
    for k in range(4):
        parts.append(f"<text:list-item><text:p>Punkt {k + 1}: {escape(sentence(i + k, 6))}</text:p></text:list-item>")
    parts.append("</text:list>")
    parts.append('<table:table table:name="T%d"><table:table-column table:number-columns-repeated="3"/>' % i)
    parts.append("<table:table-header-rows><table:table-row>")
    for h in ("Kriterium", "Ergebnis", "Hinweis"):
        parts.append(f'<table:table-cell office:value-type="string"><text:p>{h}</text:p></table:table-cell>')
    parts.append("</table:table-row></table:table-header-rows>")
    for r in range(4):
        parts.append("<table:table-row>")
        for c in range(3):
            parts.append(f'<table:table-cell office:value-type="string"><text:p>Zeile {r + 1} Spalte {c + 1}</text:p></table:table-cell>')
        parts.append("</table:table-row>")
    parts.append("</table:table>")
    return "\n".join(parts)


with open(out, "w", encoding="utf-8") as f:
    f.write(HEAD)
    for i in range(sections):
        f.write(section(i))
        f.write("\n")
    f.write("</office:text></office:body></office:document>\n")
