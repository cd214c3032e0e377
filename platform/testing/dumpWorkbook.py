#!/usr/bin/env python3
# Prints what an .xlsx workbook holds, one fact a line, for the tests to compare:
#   sheet <name>
#   cell <sheet>!<coordinate> <n|s> <value>        (openpyxl: the cell's type and value)
#   chart <sheet> <style> series=<n> name=<alt text> title=<t> x=<x title> y=<y title>
#         cell=<column>,<row> at=<x>,<y> size=<width>x<height>   (points from A1, whole)
#         xrange=<min>..<max> yrange=<min>..<max> legend=<position|none>
#   series <i> name=<name> x=<formula> y=<formula> marker=<symbol> weight=<points> color=<rrggbb>
#   picture <sheet> from=<column>,<row>
import sys
import zipfile
import posixpath
import xml.etree.ElementTree as ET

import openpyxl

NS = {
    "c": "http://schemas.openxmlformats.org/drawingml/2006/chart",
    "a": "http://schemas.openxmlformats.org/drawingml/2006/main",
    "xdr": "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing",
    "r": "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main",
    "rel": "http://schemas.openxmlformats.org/package/2006/relationships",
}
EMU_PER_POINT = 12700


def rels(z, part):
    d, f = posixpath.split(part)
    p = posixpath.join(d, "_rels", f + ".rels")
    out = {}
    if p in z.namelist():
        for r in ET.fromstring(z.read(p)).findall("rel:Relationship", NS):
            out[r.get("Id")] = posixpath.normpath(posixpath.join(d, r.get("Target")))
    return out


def point_of(marker):
    # A drawing anchor's corner in points from A1, the columns and rows of
    # their default size (64 and 20 pixels, 0.75 point each).
    col = int(marker.find("xdr:col", NS).text)
    row = int(marker.find("xdr:row", NS).text)
    dx = int(marker.find("xdr:colOff", NS).text) / EMU_PER_POINT
    dy = int(marker.find("xdr:rowOff", NS).text) / EMU_PER_POINT
    return col * 48 + dx, row * 15 + dy


def text_of(el):
    return "".join(t.text or "" for t in el.iter("{%s}t" % NS["a"])) if el is not None else ""


def main(path):
    wb = openpyxl.load_workbook(path)
    for ws in wb.worksheets:
        print("sheet", ws.title)
    for ws in wb.worksheets:
        for row in ws.iter_rows():
            for c in row:
                if c.value is None:
                    continue
                kind = "n" if isinstance(c.value, (int, float)) else "s"
                print("cell %s!%s %s %s" % (ws.title, c.coordinate, kind, c.value))
    z = zipfile.ZipFile(path)
    book = ET.fromstring(z.read("xl/workbook.xml"))
    book_rels = rels(z, "xl/workbook.xml")
    for s in book.find("m:sheets", NS):
        name = s.get("name")
        sheet_part = book_rels[s.get("{%s}id" % NS["r"])]
        sheet_rels = rels(z, sheet_part)
        sheet = ET.fromstring(z.read(sheet_part))
        d = sheet.find("m:drawing", NS)
        if d is None:
            continue
        drawing_part = sheet_rels[d.get("{%s}id" % NS["r"])]
        drawing_rels = rels(z, drawing_part)
        drawing = ET.fromstring(z.read(drawing_part))
        for anchor in drawing:
            frm = anchor.find("xdr:from", NS)
            col, row = frm.find("xdr:col", NS).text, frm.find("xdr:row", NS).text
            x, y = point_of(frm)
            to = anchor.find("xdr:to", NS)
            size = ""
            if to is not None:
                x2, y2 = point_of(to)
                size = "%dx%d" % (round(x2 - x), round(y2 - y))
            if anchor.find("xdr:pic", NS) is not None:
                print("picture %s from=%s,%s" % (name, col, row))
                continue
            frame = anchor.find("xdr:graphicFrame", NS)
            if frame is None:
                continue
            alt = frame.find("xdr:nvGraphicFramePr/xdr:cNvPr", NS).get("descr", "")
            chart_el = frame.find(".//c:chart", NS)
            chart_part = drawing_rels[chart_el.get("{%s}id" % NS["r"])]
            chart = ET.fromstring(z.read(chart_part))
            scatter = chart.find(".//c:scatterChart", NS)
            style = scatter.find("c:scatterStyle", NS).get("val") if scatter is not None else "none"
            sers = scatter.findall("c:ser", NS) if scatter is not None else []
            title = text_of(chart.find("c:chart/c:title", NS))
            axes = chart.findall("c:chart/c:plotArea/c:valAx", NS)
            titles, ranges = [], []
            for ax in axes:
                titles.append(text_of(ax.find("c:title", NS)))
                sc = ax.find("c:scaling", NS)
                mn, mx = sc.find("c:min", NS), sc.find("c:max", NS)
                ranges.append("%s..%s" % (mn.get("val") if mn is not None else "", mx.get("val") if mx is not None else ""))
            while len(titles) < 2:
                titles.append("")
                ranges.append("..")
            legend = chart.find("c:chart/c:legend/c:legendPos", NS)
            print("chart %s %s series=%d name=%s title=%s x=%s y=%s cell=%s,%s at=%d,%d size=%s xrange=%s yrange=%s legend=%s"
                  % (name, style, len(sers), alt, title, titles[0], titles[1], col, row, round(x), round(y), size,
                     ranges[0], ranges[1], legend.get("val") if legend is not None else "none"))
            for i, ser in enumerate(sers):
                nm = ser.find("c:tx", NS)
                nm = "".join(v.text or "" for v in nm.iter("{%s}v" % NS["c"])) if nm is not None else ""
                xf = ser.find("c:xVal//c:f", NS)
                yf = ser.find("c:yVal//c:f", NS)
                mk = ser.find("c:marker/c:symbol", NS)
                ln = ser.find("c:spPr/a:ln", NS)
                w = "%g" % (int(ln.get("w")) / EMU_PER_POINT) if ln is not None and ln.get("w") else ""
                clr = ln.find(".//a:srgbClr", NS) if ln is not None else None
                print("series %d name=%s x=%s y=%s marker=%s weight=%s color=%s"
                      % (i, nm, xf.text if xf is not None else "", yf.text if yf is not None else "",
                         mk.get("val") if mk is not None else "", w, clr.get("val") if clr is not None else ""))


if __name__ == "__main__":
    main(sys.argv[1])
