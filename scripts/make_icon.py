#!/usr/bin/env python3
"""Makes the program's icon from the vector mark: the mark on a dark green square with large
corner radii, rendered at 16, 32, 48, 64, 128 and 256 pixels (32-bit with alpha) by rsvg-convert
and packed into one .ico by icotool. The 256-pixel image is stored as PNG, the others as bitmaps.

    scripts/make_icon.py assets/logo.svg build/zarn.ico
"""
import pathlib
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

SVG = "http://www.w3.org/2000/svg"
SIZES = [16, 32, 48, 64, 128, 256]
SIDE = 256          # the square's side in the composed drawing's units
RADIUS = 56         # large corner radii
GREEN = "#0F5C4A"
MARK_WIDTH = 164    # the mark's width on the square; its height follows its own proportions


def compose(mark_path: pathlib.Path) -> str:
    ET.register_namespace("", SVG)
    mark = ET.parse(mark_path).getroot()
    x0, y0, width, height = (float(v) for v in mark.get("viewBox").split())
    scaled_height = MARK_WIDTH * height / width
    # The mark becomes a nested drawing that keeps its own viewBox, centred on the square.
    mark.set("x", f"{(SIDE - MARK_WIDTH) / 2:g}")
    mark.set("y", f"{(SIDE - scaled_height) / 2:g}")
    mark.set("width", f"{MARK_WIDTH:g}")
    mark.set("height", f"{scaled_height:g}")
    mark.set("viewBox", f"{x0:g} {y0:g} {width:g} {height:g}")
    icon = ET.Element(f"{{{SVG}}}svg", {"width": str(SIDE), "height": str(SIDE), "viewBox": f"0 0 {SIDE} {SIDE}"})
    ET.SubElement(icon, f"{{{SVG}}}rect",
                  {"width": str(SIDE), "height": str(SIDE), "rx": str(RADIUS), "ry": str(RADIUS), "fill": GREEN})
    icon.append(mark)
    return ET.tostring(icon, encoding="unicode")


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    mark_path, out = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    with tempfile.TemporaryDirectory() as work:
        drawing = pathlib.Path(work) / "icon.svg"
        drawing.write_text(compose(mark_path), encoding="utf-8")
        images = []
        for size in SIZES:
            png = pathlib.Path(work) / f"icon-{size}.png"
            subprocess.run(["rsvg-convert", "--width", str(size), "--height", str(size), "--format", "png",
                            "--output", str(png), str(drawing)], check=True)
            images.append(f"--raw={png}" if size == 256 else str(png))
        out.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["icotool", "--create", "--icon", "--output", str(out), *images], check=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
