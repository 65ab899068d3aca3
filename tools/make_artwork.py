#!/usr/bin/env python3
"""Writes the program's artwork (taskbar icons, theme logos, brand logos) as
SVG into Resources/art. The wordmark is drawn from our own stroke letters,
so the pictures need no font at run time. Run it after changing a design:
    python3 tools/make_artwork.py
"""
import math
import re
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "Resources", "art")
WORD = "VELMARIS"

# Stroke letters: cap height 10, y down; (width, [path data]).
ROUND = {
    "V": (7.2, ["M0,0 L3.6,10 L7.2,0"]),
    "E": (5.6, ["M5.6,0 L0,0 L0,10 L5.6,10", "M0,5 L4.6,5"]),
    "L": (5.2, ["M0,0 L0,10 L5.2,10"]),
    "M": (8.2, ["M0,10 L0,0 L4.1,6.6 L8.2,0 L8.2,10"]),
    "A": (7.4, ["M0,10 L3.7,0 L7.4,10", "M1.35,6.4 L6.05,6.4"]),
    "R": (6.2, ["M0,10 L0,0 L3.4,0 C5.3,0 6.1,1.2 6.1,2.75 C6.1,4.3 5.3,5.5 3.4,5.5 L0,5.5",
                "M3.3,5.5 L6.2,10"]),
    "I": (0.0, ["M0,0 L0,5 L0,10"]),
    "S": (6.2, ["M5.8,1.8 C5.2,0.6 4.2,0 3.05,0 C1.4,0 0.3,1.0 0.3,2.6 C0.3,4.3 1.7,4.8 3.1,5.1 "
                "C4.6,5.4 6.1,5.9 6.1,7.5 C6.1,9.1 4.9,10 3.1,10 C1.8,10 0.6,9.4 0,8.3"]),
}
# Angular variant: cut corners instead of curves.
ANGULAR = dict(ROUND)
ANGULAR.update({
    "S": (6.2, ["M6.2,0 L1.6,0 L0,1.6 L0,3.4 L1.6,5 L4.6,5 L6.2,6.6 L6.2,8.4 L4.6,10 L0,10"]),
    "R": (6.2, ["M0,10 L0,0 L4.6,0 L6.2,1.6 L6.2,3.9 L4.6,5.5 L0,5.5", "M3.6,5.5 L6.4,10"]),
    "A": (7.4, ["M0,10 L0,3 L3,0 L4.4,0 L7.4,3 L7.4,10", "M0,6.2 L7.4,6.2"]),
})
# 5 x 7 pixel letters for the phosphor terminal.
PIXEL = {
    "V": ["#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "A": [".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "I": ["###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"],
    "S": [".####", "#....", "#....", ".###.", "....#", "....#", "####."],
    ">": ["#....", ".#...", "..#..", "...#.", "..#..", ".#...", "#...."],
    "_": ["###", "###", "###", "###", "###", "###", "###"],  # block cursor
}

PINK, PURPLE, BLUE, TEAL = "#F52E61", "#A852DB", "#0A75F5", "#29A3BD"
ORANGE, ICE, RED = "#FF611A", "#59C7FF", "#F22619"
CYAN, MAGENTA, NAVY = "#00E5FF", "#FF2ED9", "#04101F"
PHOSPHOR, AMBER = "#40FF6B", "#FFB81F"
TGREEN, TORANGE = "#38D161", "#FFA11A"
MINT, MINT_DEEP, INK = "#3ED9C0", "#12A18A", "#14202B"


def svg(w, h, body, defs=""):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
            f'width="{w:g}" height="{h:g}" viewBox="0 0 {w:g} {h:g}">\n'
            + (f"<defs>\n{defs}</defs>\n" if defs else "") + body + "</svg>\n")


def word_width(letters, gap):
    return sum(letters[c][0] for c in WORD) + gap * (len(WORD) - 1)


def word_paths(letters, gap):
    """Path data of the wordmark in letter units, origin top-left."""
    out, x = [], 0.0
    for c in WORD:
        w, paths = letters[c]
        for d in paths:
            out.append(shift(d, x))
        x += w + gap
    return " ".join(out)


def shift(d, dx):
    toks = re.findall(r"[A-Za-z]|-?\d*\.?\d+", d)
    res, i = [], 0
    while i < len(toks):
        t = toks[i]
        if t.isalpha():
            res.append(t)
            i += 1
            continue
        res.append(f"{float(t) + dx:.2f},{toks[i + 1]}")
        i += 2
    return " ".join(res)


def stroke(d, color, width, cap="round", join="round", opacity=1.0, extra=""):
    op = f' stroke-opacity="{opacity:g}"' if opacity != 1.0 else ""
    # Sharp joins stay short at the acute corners of V and M.
    ml = ' stroke-miterlimit="2"' if join == "miter" else ""
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width:g}" '
            f'stroke-linecap="{cap}" stroke-linejoin="{join}"{op}{ml}{extra}/>\n')


def pixel_text(text, x, y, px, color, gap_ratio=0.12, opacity=1.0):
    """Pixel letters from top-left (x, y), px per pixel, one pixel between letters."""
    out, cx = [], x
    for c in text:
        if c == " ":
            cx += 4 * px
            continue
        rows = PIXEL[c]
        g = px * gap_ratio
        for r, row in enumerate(rows):
            for k, ch in enumerate(row):
                if ch == "#":
                    out.append(f'<rect x="{cx + k * px + g / 2:.2f}" y="{y + r * px + g / 2:.2f}" '
                               f'width="{px - g:.2f}" height="{px - g:.2f}"/>')
        cx += (len(rows[0]) + 1) * px
    op = f' fill-opacity="{opacity:g}"' if opacity != 1.0 else ""
    return f'<g fill="{color}"{op}>' + "".join(out) + "</g>\n"


def pixel_width(text, px):
    w = 0
    for c in text:
        w += 4 * px if c == " " else (len(PIXEL[c][0]) + 1) * px
    return w - px


def pt(cx, cy, r, deg):
    a = math.radians(deg)
    return cx + r * math.cos(a), cy + r * math.sin(a)


def arc(cx, cy, r, start, sweep):
    """Clockwise arc on screen from start degrees (3 o'clock = 0)."""
    x0, y0 = pt(cx, cy, r, start)
    x1, y1 = pt(cx, cy, r, start + sweep)
    large = 1 if abs(sweep) > 180 else 0
    return f"M{x0:.2f},{y0:.2f} A{r:g},{r:g} 0 {large} 1 {x1:.2f},{y1:.2f}"


def squircle(x, y, s, r):
    return f'M{x + r},{y} H{x + s - r} Q{x + s},{y} {x + s},{y + r} V{y + s - r} Q{x + s},{y + s} {x + s - r},{y + s} ' \
           f'H{x + r} Q{x},{y + s} {x},{y + s - r} V{y + r} Q{x},{y} {x + r},{y} Z'


# ---- marks (drawn in a 100 x 100 box at ox, oy) ---------------------------------

def mark_brand(ox, oy, arc_color, v_color):
    c = (ox + 50, oy + 50)
    return (stroke(arc(*c, 41, 135, 270), arc_color, 11)
            + stroke(f"M{ox + 25},{oy + 40} L{ox + 37},{oy + 40} L{ox + 50},{oy + 68} "
                     f"L{ox + 63},{oy + 40} L{ox + 75},{oy + 40}", v_color, 9))


def mark_color(ox, oy, gid):
    c = (ox + 50, oy + 50)
    return (f'<circle cx="{c[0]}" cy="{c[1]}" r="40" fill="none" stroke="#8E8E93" stroke-opacity="0.22" '
            f'stroke-width="13"/>\n'
            + stroke(arc(*c, 40, -90, 270), f"url(#{gid})", 13)
            + stroke(f"M{ox + 33},{oy + 36} L{ox + 50},{oy + 66} L{ox + 67},{oy + 36}", f"url(#{gid})", 10))


def mark_dial(ox, oy, face=True):
    cx, cy, r = ox + 50, oy + 50, 46
    out = ""
    if face:
        out += (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="url(#dialFace)"/>\n'
                f'<circle cx="{cx}" cy="{cy}" r="{r - 2}" fill="none" stroke="url(#dialRim)" stroke-width="4"/>\n')
    out += stroke(arc(cx, cy, r - 12, 135 + 270 * 0.8, 270 * 0.2), RED, 6, cap="butt")
    for i in range(6):
        a = 135 + 270 * i / 5
        x0, y0 = pt(cx, cy, r - 21, a)
        x1, y1 = pt(cx, cy, r - 8, a)
        out += stroke(f"M{x0:.2f},{y0:.2f} L{x1:.2f},{y1:.2f}", "#FFFFFF", 3.2, cap="butt", opacity=0.92)
        if i < 5:
            for k in range(1, 5):
                b = a + 54 * k / 5
                x0, y0 = pt(cx, cy, r - 15, b)
                x1, y1 = pt(cx, cy, r - 8, b)
                out += stroke(f"M{x0:.2f},{y0:.2f} L{x1:.2f},{y1:.2f}", "#FFFFFF", 1.4, cap="butt", opacity=0.45)
    na = 135 + 270 * 0.68
    bx, by = pt(cx, cy, -9, na)
    tx, ty = pt(cx, cy, r - 14, na)
    out += stroke(f"M{bx:.2f},{by:.2f} L{tx:.2f},{ty:.2f}", ORANGE, 5)
    out += f'<circle cx="{cx}" cy="{cy}" r="8" fill="url(#dialHub)"/>\n'
    return out


DIAL_DEFS = (
    '<radialGradient id="dialFace" cx="0.5" cy="0.5" r="0.5">'
    '<stop offset="0" stop-color="#2B2B2B"/><stop offset="1" stop-color="#0A0A0A"/></radialGradient>\n'
    '<linearGradient id="dialRim" x1="0" y1="0" x2="0" y2="1">'
    '<stop offset="0" stop-color="#CCCCCC"/><stop offset="0.5" stop-color="#383838"/>'
    '<stop offset="1" stop-color="#999999"/></linearGradient>\n'
    '<linearGradient id="dialHub" x1="0" y1="0" x2="1" y2="1">'
    '<stop offset="0" stop-color="#999999"/><stop offset="1" stop-color="#262626"/></linearGradient>\n')


def dashes(cx, cy, r, start, sweep, width, on, off, color, opacity=1.0):
    """A dashed arc as separate quads (dash lengths along the circle)."""
    length = r * math.radians(sweep)
    parts, s = [], 0.0
    while s < length:
        a0 = start + math.degrees(s / r)
        a1 = start + math.degrees(min(s + on, length) / r)
        p = [pt(cx, cy, r - width / 2, a0), pt(cx, cy, r + width / 2, a0),
             pt(cx, cy, r + width / 2, a1), pt(cx, cy, r - width / 2, a1)]
        parts.append("M" + " L".join(f"{x:.2f},{y:.2f}" for x, y in p) + " Z")
        s += on + off
    op = f' fill-opacity="{opacity:g}"' if opacity != 1.0 else ""
    return f'<path d="{" ".join(parts)}" fill="{color}"{op}/>\n'


def mark_neon(ox, oy):
    cx, cy = ox + 50, oy + 50
    out = dashes(cx, cy, 43, 135, 270, 10, 4, 3, CYAN, 0.18)
    out += dashes(cx, cy, 43, 135, 270 * 0.72, 14, 4, 3, CYAN, 0.22)  # glow
    out += dashes(cx, cy, 43, 135, 270 * 0.72, 10, 4, 3, CYAN)
    out += f'<circle cx="{cx}" cy="{cy}" r="30" fill="none" stroke="{CYAN}" stroke-opacity="0.4" stroke-width="1.5"/>\n'
    out += stroke(arc(cx, cy, 26, 360 * 0.72 - 90, 72), MAGENTA, 3, cap="butt")
    v = f"M{cx - 13},{cy - 12} L{cx},{cy + 14} L{cx + 13},{cy - 12}"
    out += stroke(v, CYAN, 12, cap="square", join="miter", opacity=0.25)
    out += stroke(v, NAVY, 9.5, cap="square", join="miter")
    out += stroke(v, CYAN, 6, cap="square", join="miter")
    return out


def mark_tech(ox, oy, frame="#8E8E93"):
    out = f'<rect x="{ox + 4}" y="{oy + 4}" width="92" height="92" rx="8" fill="#1F2124" stroke="{frame}" ' \
          f'stroke-opacity="0.6" stroke-width="2"/>\n'
    # spark line
    pts = [(12, 44), (22, 38), (30, 41), (38, 26), (46, 32), (54, 20), (62, 30), (70, 24), (78, 28), (88, 16)]
    d = "M" + " L".join(f"{ox + x},{oy + y}" for x, y in pts)
    out += f'<path d="{d} L{ox + 88},{oy + 48} L{ox + 12},{oy + 48} Z" fill="{TGREEN}" fill-opacity="0.2"/>\n'
    out += stroke(d, TGREEN, 3, join="miter", cap="butt")
    for i, (frac, col) in enumerate([(0.78, TGREEN), (0.52, TGREEN), (0.9, TORANGE)]):
        y = oy + 60 + i * 11
        out += f'<rect x="{ox + 12}" y="{y}" width="76" height="5" fill="#8E8E93" fill-opacity="0.3"/>\n'
        out += f'<rect x="{ox + 12}" y="{y}" width="{76 * frac:.1f}" height="5" fill="{col}"/>\n'
    return out


# ---- wordmarks -------------------------------------------------------------------

def word_round(x, y, cap, color, sw=1.7, gap=3.0, under=None):
    s = cap / 10.0
    d = word_paths(ROUND, gap)
    out = f'<g transform="translate({x:.2f},{y:.2f}) scale({s:.4f})">\n'
    if under:
        out += stroke(d, under[0], sw + under[1])
    out += stroke(d, color, sw) + "</g>\n"
    return out, word_width(ROUND, gap) * s


def logos_brand():
    for bg, arc_c, v_c, text_c in (("OnDark", MINT, "#F2F5F7", "#F2F5F7"), ("OnLight", MINT_DEEP, INK, INK)):
        # mark
        write(f"VelmarisMark{bg}.svg", svg(100, 100, mark_brand(0, 0, arc_c, v_c)))
        # horizontal: mark 100 high, wordmark cap 42
        cap = 40
        body_w = word_width(ROUND, 3.0) * cap / 10
        w = 100 + 24 + body_w + 6
        wm, _ = word_round(124, 30, cap, text_c)
        write(f"VelmarisLogo{bg}.svg", svg(w, 100, mark_brand(0, 0, arc_c, v_c) + wm))
        # stacked: mark centred over the wordmark
        cap = 26
        body_w = word_width(ROUND, 3.0) * cap / 10
        w = max(body_w + 8, 100)
        wm, _ = word_round((w - body_w) / 2, 118, cap, text_c)
        write(f"VelmarisLogoStacked{bg}.svg", svg(w, 150, mark_brand((w - 100) / 2, 4, arc_c, v_c) + wm))


def color_defs(gid, x0, x1):
    return (f'<linearGradient id="{gid}" gradientUnits="userSpaceOnUse" x1="{x0:g}" y1="0" x2="{x1:g}" y2="0">'
            f'<stop offset="0" stop-color="{PINK}"/><stop offset="0.35" stop-color="{PURPLE}"/>'
            f'<stop offset="0.7" stop-color="{BLUE}"/><stop offset="1" stop-color="{TEAL}"/></linearGradient>\n')


def logos_color():
    gap, cap = 3.0, 40
    ww = word_width(ROUND, gap)
    s = cap / 10
    w = 100 + 24 + ww * s + 6
    defs = color_defs("markGrad", 10, 90) + color_defs("wordGrad", 0, ww)
    body = mark_color(0, 0, "markGrad")
    body += f'<g transform="translate(124,30) scale({s:g})">' + stroke(word_paths(ROUND, gap), "url(#wordGrad)", 1.9) + "</g>\n"
    write("ThemeLogoH-color.svg", svg(w, 100, body, defs))
    cap = 26
    s = cap / 10
    bw = ww * s
    w = max(bw + 8, 100)
    body = mark_color((w - 100) / 2, 4, "markGrad")
    body = body.replace("markGrad", "markGrad")
    defs = (color_defs("markGrad", (w - 100) / 2 + 10, (w - 100) / 2 + 90) + color_defs("wordGrad", 0, ww))
    body += f'<g transform="translate({(w - bw) / 2:.2f},118) scale({s:g})">' + stroke(word_paths(ROUND, gap), "url(#wordGrad)", 1.9) + "</g>\n"
    write("ThemeLogoS-color.svg", svg(w, 150, body, defs))


CAR_GAP = 4.2


def car_word(x, y, cap):
    gap = CAR_GAP
    s = cap / 10
    ww = word_width(ROUND, gap) * s
    out = f'<g transform="translate({x:.2f},{y:.2f}) skewX(-12) scale({s:g})">'
    # Outlines first, then the chrome, one path per letter.
    letters, lx = [], 0.0
    for c in WORD:
        w, paths = ROUND[c]
        letters.append(" ".join(shift(d, lx) for d in paths))
        lx += w + gap
    for d in letters:
        out += stroke(d, "#0B0B0B", 4.2, cap="butt", join="miter")
    for d in letters:
        out += stroke(d, "#E4E4E4", 2.2, cap="butt", join="miter")
        out += stroke(d, "#FFFFFF", 0.7, cap="butt", join="miter", opacity=0.8)
    out += "</g>\n"
    # the speed stripe under the word, tapering to the right
    sy = y + cap + cap * 0.28
    out += (f'<path d="M{x - cap * 0.15:.2f},{sy:.2f} L{x + ww:.2f},{sy:.2f} L{x + ww - cap * 0.1:.2f},{sy + cap * 0.09:.2f} '
            f'L{x - cap * 0.2:.2f},{sy + cap * 0.12:.2f} Z" fill="{ORANGE}"/>\n')
    return out, ww


CHROME_DEFS = ""


def logos_car():
    cap = 40
    body, ww = car_word(126, 26, cap)
    w = 126 + ww + 8
    write("ThemeLogoH-car-dashboard.svg", svg(w, 100, mark_dial(0, 0) + body, DIAL_DEFS + CHROME_DEFS))
    cap = 26
    ww = word_width(ROUND, CAR_GAP) * cap / 10
    w = max(ww + 16, 104)
    body, _ = car_word((w - ww) / 2 + 2, 112, cap)
    write("ThemeLogoS-car-dashboard.svg", svg(w, 150, mark_dial((w - 100) / 2, 2) + body, DIAL_DEFS + CHROME_DEFS))


def neon_word(x, y, cap):
    gap = 3.0
    s = cap / 10
    d = word_paths(ANGULAR, gap)
    out = (f'<g transform="translate({x:.2f},{y:.2f}) scale({s:g})">'
           + stroke(d, CYAN, 4.4, cap="square", join="miter", opacity=0.22)
           + stroke(d, NAVY, 2.9, cap="square", join="miter")
           + stroke(d, CYAN, 1.5, cap="square", join="miter") + "</g>\n")
    return out, word_width(ANGULAR, gap) * s


def logos_futuristic():
    cap = 40
    body, ww = neon_word(128, 30, cap)
    w = 128 + ww + 12
    write("ThemeLogoH-futuristic.svg", svg(w, 100, mark_neon(0, 0) + body))
    cap = 26
    ww = word_width(ANGULAR, 3.0) * cap / 10
    w = max(ww + 14, 104)
    body, _ = neon_word((w - ww) / 2, 116, cap)
    write("ThemeLogoS-futuristic.svg", svg(w, 150, mark_neon((w - 100) / 2, 4) + body))


def crt_plate(x, y, w, h):
    return (f'<rect x="{x}" y="{y}" width="{w:.2f}" height="{h:.2f}" rx="10" fill="#020C05" stroke="{PHOSPHOR}" '
            f'stroke-opacity="0.55" stroke-width="2.5"/>\n'
            f'<rect x="{x + 5}" y="{y + 5}" width="{w - 10:.2f}" height="{h - 10:.2f}" rx="6" fill="none" '
            f'stroke="{PHOSPHOR}" stroke-opacity="0.22" stroke-width="1.2"/>\n')


def scanlines(x, y, w, h, step=3.0):
    rows = []
    yy = y
    while yy < y + h:
        rows.append(f'<rect x="{x:.2f}" y="{yy:.2f}" width="{w:.2f}" height="1"/>')
        yy += step
    return '<g fill="#000000" fill-opacity="0.3">' + "".join(rows) + "</g>\n"


def logos_oldschool():
    px = 7.0
    text = "> VELMARIS"
    tw = pixel_width(text, px)
    cw = pixel_width("_", px)
    w = tw + px + cw + 44
    body = crt_plate(2, 2, w - 4, 96)
    body += pixel_text(text, 22, 25.5, px, PHOSPHOR)
    body += pixel_text("_", 22 + tw + px, 25.5, px, AMBER)
    body += scanlines(8, 8, w - 16, 84)
    write("ThemeLogoH-old-school.svg", svg(w, 100, body))
    # stacked: a large prompt and cursor above the name
    px2 = 12.0
    big = pixel_width(">", px2) + px2 + pixel_width("_", px2)
    px3 = 4.2
    tw = pixel_width("VELMARIS", px3)
    w = max(tw, big) + 44
    body = crt_plate(2, 2, w - 4, 146)
    bx = (w - big) / 2
    body += pixel_text(">", bx, 20, px2, PHOSPHOR)
    body += pixel_text("_", bx + pixel_width(">", px2) + px2, 20, px2, AMBER)
    body += pixel_text("VELMARIS", (w - tw) / 2, 112, px3, PHOSPHOR)
    body += scanlines(8, 8, w - 16, 134)
    write("ThemeLogoS-old-school.svg", svg(w, 150, body))


def tech_word(x, y, cap):
    gap = 3.4
    s = cap / 10
    d = word_paths(ANGULAR, gap)
    ww = word_width(ANGULAR, gap) * s
    bw = cap * 0.32
    out = stroke(f"M{x + bw:.2f},{y - 2:.2f} L{x:.2f},{y - 2:.2f} L{x:.2f},{y + cap + 2:.2f} L{x + bw:.2f},{y + cap + 2:.2f}",
                 TGREEN, cap * 0.11, cap="butt", join="miter")
    wx = x + bw + cap * 0.45
    out += (f'<g transform="translate({wx:.2f},{y:.2f}) scale({s:g})">'
            + stroke(d, "#E8E8EA", 1.15, cap="butt", join="miter") + "</g>\n")
    ex = wx + ww + cap * 0.45
    out += stroke(f"M{ex:.2f},{y - 2:.2f} L{ex + bw:.2f},{y - 2:.2f} L{ex + bw:.2f},{y + cap + 2:.2f} L{ex:.2f},{y + cap + 2:.2f}",
                  TGREEN, cap * 0.11, cap="butt", join="miter")
    total = ex + bw - x
    # a readout bar under the word
    by = y + cap + cap * 0.42
    out += f'<rect x="{x:.2f}" y="{by:.2f}" width="{total:.2f}" height="{cap * 0.08:.2f}" fill="#8E8E93" fill-opacity="0.35"/>\n'
    out += f'<rect x="{x:.2f}" y="{by:.2f}" width="{total * 0.64:.2f}" height="{cap * 0.08:.2f}" fill="{TGREEN}"/>\n'
    return out, total


def logos_tech():
    cap = 36
    body, tw = tech_word(122, 26, cap)
    w = 122 + tw + 8
    write("ThemeLogoH-tech-heavy.svg", svg(w, 100, mark_tech(0, 0) + body))
    cap = 22
    gap = 3.4
    ww = word_width(ANGULAR, gap) * cap / 10
    tw = ww + 2 * (cap * 0.32 + cap * 0.45)
    w = max(tw + 8, 104)
    body, _ = tech_word((w - tw) / 2, 114, cap)
    write("ThemeLogoS-tech-heavy.svg", svg(w, 150, mark_tech((w - 100) / 2, 2) + body))


# ---- taskbar icons (256 x 256) ------------------------------------------------------

TILE = squircle(12, 12, 232, 56)


def icon_color():
    defs = ('<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">'
            f'<stop offset="0" stop-color="{PINK}"/><stop offset="0.36" stop-color="{PURPLE}"/>'
            f'<stop offset="0.7" stop-color="{BLUE}"/><stop offset="1" stop-color="{TEAL}"/></linearGradient>\n')
    body = f'<path d="{TILE}" fill="url(#bg)"/>\n'
    body += '<circle cx="128" cy="128" r="76" fill="none" stroke="#FFFFFF" stroke-opacity="0.3" stroke-width="24"/>\n'
    body += stroke(arc(128, 128, 76, -90, 270), "#FFFFFF", 24)
    body += stroke("M96,102 L128,160 L160,102", "#FFFFFF", 20)
    write("ThemeDockIcon-color.svg", svg(256, 256, body, defs))


def icon_car():
    defs = DIAL_DEFS + ('<linearGradient id="bg" x1="0" y1="0" x2="0" y2="1">'
                        '<stop offset="0" stop-color="#2E2E2E"/><stop offset="1" stop-color="#0E0E0E"/></linearGradient>\n'
                        '<linearGradient id="bezel" x1="0" y1="0" x2="0" y2="1">'
                        '<stop offset="0" stop-color="#999999"/><stop offset="0.5" stop-color="#1F1F1F"/>'
                        '<stop offset="1" stop-color="#6B6B6B"/></linearGradient>\n')
    body = f'<path d="{TILE}" fill="url(#bg)" stroke="url(#bezel)" stroke-width="3"/>\n'
    body += '<g transform="translate(128,128) scale(2.05) translate(-50,-50)">' + mark_dial(0, 0) + "</g>\n"
    write("ThemeDockIcon-car-dashboard.svg", svg(256, 256, body, defs))


def icon_futuristic():
    body = f'<path d="{TILE}" fill="#03060F"/>\n'
    grid = " ".join(f"M{x},12 V244" for x in range(44, 244, 32)) + " " + " ".join(f"M12,{y} H244" for y in range(44, 244, 32))
    body += f'<path d="{grid}" stroke="{CYAN}" stroke-opacity="0.13" stroke-width="1.5" fill="none"/>\n'
    ch = "M52,28 H228 V188 L204,228 H28 V68 Z"
    body += f'<path d="{ch}" fill="#051426" fill-opacity="0.85" stroke="{CYAN}" stroke-opacity="0.8" stroke-width="3"/>\n'
    body += '<g transform="translate(128,128) scale(1.7) translate(-50,-50)">' + mark_neon(0, 0) + "</g>\n"
    write("ThemeDockIcon-futuristic.svg", svg(256, 256, body))


def icon_oldschool():
    defs = ('<radialGradient id="vig" cx="0.5" cy="0.5" r="0.6">'
            '<stop offset="0.55" stop-color="#000000" stop-opacity="0"/>'
            '<stop offset="1" stop-color="#000000" stop-opacity="0.55"/></radialGradient>\n'
            '<radialGradient id="glow" cx="0.5" cy="0.5" r="0.5">'
            f'<stop offset="0" stop-color="{PHOSPHOR}" stop-opacity="0.14"/>'
            f'<stop offset="1" stop-color="{PHOSPHOR}" stop-opacity="0"/></radialGradient>\n')
    body = f'<path d="{TILE}" fill="#1A1D1A" stroke="#3A3F3A" stroke-width="3"/>\n'
    body += '<rect x="34" y="34" width="188" height="188" rx="26" fill="#021006"/>\n'
    body += '<rect x="34" y="34" width="188" height="188" rx="26" fill="url(#glow)"/>\n'
    px = 15
    w = pixel_width(">", px) + px + pixel_width("_", px)
    x = 128 - w / 2
    body += pixel_text(">", x, 128 - 3.5 * px, px, PHOSPHOR)
    body += pixel_text("_", x + pixel_width(">", px) + px, 128 - 3.5 * px, px, AMBER)
    body += scanlines(34, 36, 188, 184, 6).replace('height="1"', 'height="2"')
    body += '<rect x="34" y="34" width="188" height="188" rx="26" fill="url(#vig)"/>\n'
    body += f'<rect x="34" y="34" width="188" height="188" rx="26" fill="none" stroke="{PHOSPHOR}" stroke-opacity="0.35" stroke-width="2"/>\n'
    write("ThemeDockIcon-old-school.svg", svg(256, 256, body, defs))


def icon_tech():
    body = f'<path d="{TILE}" fill="#1C1E21" stroke="#8E8E93" stroke-opacity="0.5" stroke-width="2"/>\n'
    # ruler ticks along the top
    ticks = " ".join(f"M{x},40 V{48 if (x - 44) % 40 else 56}" for x in range(44, 216, 10))
    body += f'<path d="{ticks}" stroke="#8E8E93" stroke-opacity="0.7" stroke-width="2" fill="none"/>\n'
    pts = [(44, 130), (64, 118), (80, 124), (96, 92), (112, 104), (128, 78), (144, 100), (160, 86), (176, 94), (212, 66)]
    d = "M" + " L".join(f"{x},{y}" for x, y in pts)
    body += f'<path d="{d} L212,140 L44,140 Z" fill="{TGREEN}" fill-opacity="0.2"/>\n'
    body += stroke(d, TGREEN, 6, cap="butt", join="miter")
    for i, (frac, col) in enumerate([(0.8, TGREEN), (0.55, TGREEN), (0.9, TORANGE)]):
        y = 160 + i * 22
        body += f'<rect x="44" y="{y}" width="168" height="10" fill="#8E8E93" fill-opacity="0.3"/>\n'
        body += f'<rect x="44" y="{y}" width="{168 * frac:.1f}" height="10" fill="{col}"/>\n'
    write("ThemeDockIcon-tech-heavy.svg", svg(256, 256, body))


def write(name, text):
    with open(os.path.join(OUT, name), "w") as f:
        f.write(text)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    logos_brand()
    logos_color()
    logos_car()
    logos_futuristic()
    logos_oldschool()
    logos_tech()
    icon_color()
    icon_car()
    icon_futuristic()
    icon_oldschool()
    icon_tech()
