"""The styles part of an .xlsx file (``xl/styles.xml``) from format-property mappings.

A style is a mapping of XlsxWriter's format properties, the vocabulary report writers know:
``{"bold": True, "num_format": "0.00", "border": 1, "bg_color": "#FFFF00"}``. Properties are
applied in the mapping's order, as XlsxWriter applies them, so ``{"border": 2, "left": 0}``
leaves the left side bare while ``{"left": 0, "border": 2}`` does not. A property outside the
supported set, or a value a spreadsheet cannot hold, is a ``ValueError`` naming the style and
the property: nothing is silently dropped.

Supported properties
    Font: ``bold``, ``italic``, ``underline`` (0 or False none, 1 or True single, 2 double,
    33 single accounting, 34 double accounting), ``font_strikeout``, ``font_outline``,
    ``font_shadow``, ``font_script`` (1 superscript, 2 subscript), ``font_name`` (or
    ``font``), ``font_size`` (or ``size``; 1 to 409 points), ``font_color`` (or ``color``).
    Fill: ``pattern`` (0 to 18), ``bg_color``, ``fg_color``; a colour without a pattern
    means a solid fill, as in XlsxWriter.
    Borders: ``border`` (all four sides), ``left``, ``right``, ``top``, ``bottom`` (0 to 13:
    none, thin, medium, dashed, dotted, thick, double, hair, mediumDashed, dashDot,
    mediumDashDot, dashDotDot, mediumDashDotDot, slantDashDot); ``border_color`` and
    ``left_color``, ``right_color``, ``top_color``, ``bottom_color``; ``diag_type`` (1 up,
    2 down, 3 both), ``diag_border``, ``diag_color``.
    Alignment: ``align`` (left, center/centre, right, fill, justify, center_across/
    centre_across, distributed, justify_distributed, and the vertical top, vcenter/vcentre,
    bottom, vjustify, vdistributed), ``valign`` (the vertical ones; "center" there is a
    ``ValueError``, where XlsxWriter would center horizontally), ``center_across`` (True),
    ``text_wrap``, ``shrink``, ``indent`` (0 to 250), ``rotation`` (-90 to 90 degrees, or 270
    for stacked text), ``reading_order`` (0 context, 1 left-to-right, 2 right-to-left).
    Number format: ``num_format``, a built-in format index (0 to 49; 0 is General, which
    XlsxWriter would turn into 1, "0") or a format string (at most 255 characters); "General"
    and "0" are the built-in formats 0 and 1, any other string gets a custom format id from
    164 on.
    Protection and more: ``locked``, ``hidden``, ``quote_prefix``.
    Colours: XlsxWriter's named colours (black, blue, brown, cyan, gray, green, lime,
    magenta, navy, orange, pink, purple, red, silver, white, yellow), "automatic", or
    ``#RRGGBB`` (the ``#`` may be left out).
    Flags (bold, text_wrap, ...) take True/False or 1/0.

``build_styles`` returns the part's text and the cell format index of each style id.
``build_style_sheet`` also gives the formats of date-time cells: each style combined with a
date format, unless the style sets its own ``num_format``.
"""

from __future__ import annotations

import math
import re
from collections.abc import Callable, Iterable, Mapping
from typing import Final, NamedTuple

__all__ = ["StyleSheet", "build_style_sheet", "build_styles"]

MAX_NUM_FORMAT_CHARS: Final = 255
MAX_FONT_NAME_CHARS: Final = 31
FIRST_CUSTOM_NUM_FORMAT: Final = 164

NAMED_COLORS: Final = {
    "black": "000000",
    "blue": "0000FF",
    "brown": "800000",
    "cyan": "00FFFF",
    "gray": "808080",
    "green": "008000",
    "lime": "00FF00",
    "magenta": "FF00FF",
    "navy": "000080",
    "orange": "FF6600",
    "pink": "FF00FF",
    "purple": "800080",
    "red": "FF0000",
    "silver": "C0C0C0",
    "white": "FFFFFF",
    "yellow": "FFFF00",
}
AUTOMATIC: Final = "automatic"  # the reader's own default colour

_HEX_COLOR: Final = re.compile(r"#?([0-9A-Fa-f]{6})")
# Characters XML 1.0 cannot hold at all, even escaped.
_NOT_XML: Final = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")

_UNDERLINES: Final = {
    0: None, 1: "single", 2: "double", 33: "singleAccounting", 34: "doubleAccounting",
}  # fmt: skip
_PATTERNS: Final = (
    "none", "solid", "mediumGray", "darkGray", "lightGray", "darkHorizontal", "darkVertical",
    "darkDown", "darkUp", "darkGrid", "darkTrellis", "lightHorizontal", "lightVertical",
    "lightDown", "lightUp", "lightGrid", "lightTrellis", "gray125", "gray0625",
)  # fmt: skip
_BORDER_STYLES: Final = (
    "none", "thin", "medium", "dashed", "dotted", "thick", "double", "hair", "mediumDashed",
    "dashDot", "mediumDashDot", "dashDotDot", "mediumDashDotDot", "slantDashDot",
)  # fmt: skip
_SIDES: Final = ("left", "right", "top", "bottom")

# Horizontal alignments by XlsxWriter's name: the attribute value, and whether the
# distributed alignment also justifies the last line.
_HORIZONTAL: Final = {
    "left": "left",
    "center": "center",
    "centre": "center",
    "right": "right",
    "fill": "fill",
    "justify": "justify",
    "center_across": "centerContinuous",
    "centre_across": "centerContinuous",
    "distributed": "distributed",
    "justify_distributed": "distributed",
}
# "bottom" is the default: it is written as no attribute at all, but (set explicitly) it
# keeps an indent from moving the text to the left.
_VERTICAL: Final = {
    "top": "top",
    "vcenter": "center",
    "vcentre": "center",
    "bottom": "bottom",
    "vjustify": "justify",
    "vdistributed": "distributed",
}
_SHRINK_IGNORED_BY: Final = ("fill", "justify", "distributed")
# Alignments that keep an indent; with any other, an indent means left alignment.
_INDENT_KEEPS_H: Final = ("left", "right", "distributed")
_INDENT_KEEPS_V: Final = ("top", "bottom", "distributed")

_DEFAULT_FONT_NAME: Final = "Calibri"
_DEFAULT_FONT_SIZE: Final = 11.0


class StyleSheet(NamedTuple):
    """A built styles part.

    ``xml``: the text of ``xl/styles.xml``. ``ids``: the cell format (``s`` attribute) index
    of each style id; 0 is the default format. ``date_ids``: the index for a date-time cell
    of each style id, and of a cell without a style under the key None.
    """

    xml: str
    ids: dict[str, int]
    date_ids: dict[str | None, int]


def build_styles(styles: Mapping[str, Mapping[str, object]]) -> tuple[str, dict[str, int]]:
    """The text of ``xl/styles.xml`` and the cell format index of each style id.

    Index 0 is the default format; style ids whose properties come out the same share an
    index. Raises ``ValueError`` naming the style id and the property that is unsupported
    or has a bad value.
    """
    sheet = build_style_sheet(styles)
    return sheet.xml, sheet.ids


def build_style_sheet(
    styles: Mapping[str, Mapping[str, object]] | None,
    date_format: str | int | None = None,
) -> StyleSheet:
    """Like ``build_styles``, and with ``date_format`` also one format per style for
    date-time cells (the style's properties with ``num_format`` set to ``date_format`` unless
    the style has its own) plus one for date-time cells without a style."""
    table = _Table()
    ids: dict[str, int] = {}
    date_ids: dict[str | None, int] = {}
    if date_format is not None:
        date_format = _num_format_value(date_format, "date_format")
        date_ids[None] = table.add(_Format(()), date_format)
    for style_id, properties in (styles or {}).items():
        if not isinstance(style_id, str):
            raise ValueError(f"style id {style_id!r} is not a text")
        if not isinstance(properties, Mapping):
            raise ValueError(f"style {style_id!r}: the properties are not a mapping")
        fmt = _Format(properties.items(), style_id)
        ids[style_id] = table.add(fmt)
        if date_format is not None:
            own = fmt.has_num_format
            date_ids[style_id] = ids[style_id] if own else table.add(fmt, date_format)
    return StyleSheet(table.xml(), ids, date_ids)


# ---------------------------------------------------------------------------------------------
# One style's properties, checked.


class _Format:
    """The settings of one style after its properties were applied in order."""

    def __init__(self, properties: Iterable[tuple[object, object]], style_id: str = "") -> None:
        self.style_id = style_id
        self.bold = self.italic = self.strike = self.outline = self.shadow = False
        self.underline: str | None = None
        self.script: str | None = None
        self.font_name = _DEFAULT_FONT_NAME
        self.font_size = _DEFAULT_FONT_SIZE
        self.font_color: str | None = None  # ARGB, AUTOMATIC or None (the theme's text colour)
        self.pattern = 0
        self.fg_color: str | None = None
        self.bg_color: str | None = None
        self.border = {side: 0 for side in (*_SIDES, "diagonal")}
        self.border_color: dict[str, str | None] = {side: None for side in self.border}
        self.diag_type = 0
        self.horizontal: str | None = None
        self.justify_last_line = False
        self.vertical: str | None = None
        self.wrap = self.shrink = False
        self.indent = 0
        self.rotation = 0
        self.reading_order = 0
        self.num_format: int | str = 0
        self.has_num_format = False
        self.locked = True
        self.hidden = False
        self.quote_prefix = False
        for key, value in properties:
            if not isinstance(key, str) or key not in _SETTERS:
                raise ValueError(
                    f"style {style_id!r}: property {key!r} is not supported "
                    f"(supported: {', '.join(sorted(_SETTERS))})"
                )
            _SETTERS[key](self, key, value)

    def fail(self, key: str, value: object, wanted: str) -> ValueError:
        return ValueError(f"style {self.style_id!r}: property {key!r}: {value!r} is not {wanted}")

    # Value checks shared by the setters.

    def flag(self, key: str, value: object) -> bool:
        if value is True or value is False:
            return value
        if type(value) is int and value in (0, 1):
            return bool(value)
        raise self.fail(key, value, "True, False, 1 or 0")

    def whole(self, key: str, value: object, low: int, high: int) -> int:
        if type(value) is int and low <= value <= high:
            return value
        raise self.fail(key, value, f"a whole number from {low} to {high}")

    def color(self, key: str, value: object) -> str:
        if isinstance(value, str):
            name = value.lstrip("#").lower()
            if name == AUTOMATIC:
                return AUTOMATIC
            if name in NAMED_COLORS:
                return "FF" + NAMED_COLORS[name]
            match = _HEX_COLOR.fullmatch(value)
            if match:
                return "FF" + match[1].upper()
        raise self.fail(key, value, "a colour ('#RRGGBB' or a colour name)")

    def text(self, key: str, value: object, longest: int) -> str:
        if isinstance(value, str) and 0 < len(value) <= longest and not _NOT_XML.search(value):
            return value
        raise self.fail(key, value, f"a text of 1 to {longest} characters")


_Setter = Callable[[_Format, str, object], None]


def _flag_setter(attribute: str) -> _Setter:
    def set_flag(f: _Format, key: str, value: object) -> None:
        setattr(f, attribute, f.flag(key, value))

    return set_flag


def _whole_setter(attribute: str, low: int, high: int) -> _Setter:
    def set_whole(f: _Format, key: str, value: object) -> None:
        setattr(f, attribute, f.whole(key, value, low, high))

    return set_whole


def _color_setter(attribute: str) -> _Setter:
    def set_color(f: _Format, key: str, value: object) -> None:
        setattr(f, attribute, f.color(key, value))

    return set_color


def _set_underline(f: _Format, key: str, value: object) -> None:
    if isinstance(value, bool):
        value = int(value)
    if type(value) is not int or value not in _UNDERLINES:
        raise f.fail(key, value, "0, 1, 2, 33 or 34 (none, single, double, accounting)")
    f.underline = _UNDERLINES[value]


def _set_script(f: _Format, key: str, value: object) -> None:
    f.script = (None, "superscript", "subscript")[f.whole(key, value, 0, 2)]


def _set_font_name(f: _Format, key: str, value: object) -> None:
    f.font_name = f.text(key, value, MAX_FONT_NAME_CHARS)


def _set_font_size(f: _Format, key: str, value: object) -> None:
    if not (isinstance(value, (int, float)) and not isinstance(value, bool)) or not (
        math.isfinite(value) and 1 <= value <= 409
    ):
        raise f.fail(key, value, "a size from 1 to 409 points")
    f.font_size = float(value)


def _border_setter(sides: tuple[str, ...]) -> _Setter:
    def set_border(f: _Format, key: str, value: object) -> None:
        style = f.whole(key, value, 0, len(_BORDER_STYLES) - 1)
        for side in sides:
            f.border[side] = style

    return set_border


def _border_color_setter(sides: tuple[str, ...]) -> _Setter:
    def set_border_color(f: _Format, key: str, value: object) -> None:
        color = f.color(key, value)
        for side in sides:
            f.border_color[side] = color

    return set_border_color


def _alignment_name(f: _Format, key: str, value: object, names: Iterable[str]) -> str:
    if isinstance(value, str) and value.lower() in names:
        return value.lower()
    raise f.fail(key, value, "one of " + ", ".join(sorted(names)))


def _set_align(f: _Format, key: str, value: object) -> None:
    name = _alignment_name(f, key, value, (*_HORIZONTAL, *_VERTICAL))
    if name in _HORIZONTAL:
        f.horizontal = _HORIZONTAL[name]
        f.justify_last_line = name == "justify_distributed"
    else:
        f.vertical = _VERTICAL[name]


def _set_valign(f: _Format, key: str, value: object) -> None:
    f.vertical = _VERTICAL[_alignment_name(f, key, value, _VERTICAL)]


def _set_center_across(f: _Format, key: str, value: object) -> None:
    if f.flag(key, value):
        f.horizontal = "centerContinuous"
        f.justify_last_line = False


def _set_rotation(f: _Format, key: str, value: object) -> None:
    if type(value) is int and (-90 <= value <= 90 or value == 270):
        # The file counts 91 to 180 for the angles below the horizontal and 255 for
        # letters stacked top to bottom.
        f.rotation = 255 if value == 270 else (90 - value if value < 0 else value)
        return
    raise f.fail(key, value, "an angle from -90 to 90 degrees, or 270 for stacked text")


def _set_num_format(f: _Format, key: str, value: object) -> None:
    f.num_format = _num_format_value(value, f"style {f.style_id!r}: property {key!r}")
    f.has_num_format = True


def _num_format_value(value: object, where: str) -> int | str:
    """A built-in number format index or a format text, checked."""
    if type(value) is int and 0 <= value <= 49:
        return value
    if (
        isinstance(value, str)
        and value
        and len(value) <= MAX_NUM_FORMAT_CHARS
        and not _NOT_XML.search(value)
    ):
        return value
    raise ValueError(
        f"{where}: {value!r} is not a number format (a built-in index from 0 to 49, or "
        f"a format text of 1 to {MAX_NUM_FORMAT_CHARS} characters)"
    )


_SETTERS: Final[dict[str, _Setter]] = {
    "bold": _flag_setter("bold"),
    "italic": _flag_setter("italic"),
    "underline": _set_underline,
    "font_strikeout": _flag_setter("strike"),
    "font_outline": _flag_setter("outline"),
    "font_shadow": _flag_setter("shadow"),
    "font_script": _set_script,
    "font_name": _set_font_name,
    "font": _set_font_name,
    "font_size": _set_font_size,
    "size": _set_font_size,
    "font_color": _color_setter("font_color"),
    "color": _color_setter("font_color"),
    "pattern": _whole_setter("pattern", 0, len(_PATTERNS) - 1),
    "bg_color": _color_setter("bg_color"),
    "fg_color": _color_setter("fg_color"),
    "border": _border_setter(_SIDES),
    "border_color": _border_color_setter(_SIDES),
    **{side: _border_setter((side,)) for side in _SIDES},
    **{f"{side}_color": _border_color_setter((side,)) for side in _SIDES},
    "diag_type": _whole_setter("diag_type", 0, 3),
    "diag_border": _border_setter(("diagonal",)),
    "diag_color": _border_color_setter(("diagonal",)),
    "align": _set_align,
    "valign": _set_valign,
    "center_across": _set_center_across,
    "text_wrap": _flag_setter("wrap"),
    "shrink": _flag_setter("shrink"),
    "indent": _whole_setter("indent", 0, 250),
    "rotation": _set_rotation,
    "reading_order": _whole_setter("reading_order", 0, 2),
    "num_format": _set_num_format,
    "locked": _flag_setter("locked"),
    "hidden": _flag_setter("hidden"),
    "quote_prefix": _flag_setter("quote_prefix"),
}


# ---------------------------------------------------------------------------------------------
# The part: fonts, fills, borders and number formats shared between cell formats.


def _attr(value: str) -> str:
    return (
        value.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
    )


def _number(value: float) -> str:
    return str(int(value)) if value.is_integer() else repr(value)


def _color_element(tag: str, color: str) -> str:
    return f'<{tag} rgb="{color}"/>'


def _font_xml(f: _Format) -> str:
    parts = ["<font>"]
    for on, tag in ((f.bold, "b"), (f.italic, "i"), (f.strike, "strike"),
                    (f.outline, "outline"), (f.shadow, "shadow")):  # fmt: skip
        if on:
            parts.append(f"<{tag}/>")
    if f.underline == "single":
        parts.append("<u/>")
    elif f.underline is not None:
        parts.append(f'<u val="{f.underline}"/>')
    if f.script is not None:
        parts.append(f'<vertAlign val="{f.script}"/>')
    parts.append(f'<sz val="{_number(f.font_size)}"/>')
    if f.font_color is None:
        parts.append('<color theme="1"/>')
    elif f.font_color != AUTOMATIC:
        parts.append(_color_element("color", f.font_color))
    parts.append(f'<name val="{_attr(f.font_name)}"/><family val="2"/>')
    if f.font_name == _DEFAULT_FONT_NAME:
        # The theme's body font; another font is not tied to the theme.
        parts.append('<scheme val="minor"/>')
    parts.append("</font>")
    return "".join(parts)


def _fill_xml(f: _Format) -> str:
    pattern, fg, bg = f.pattern, f.fg_color, f.bg_color
    # A colour on a solid or unset pattern: the cell shows the foreground colour, so a lone
    # background colour becomes the foreground one (and both given are swapped), as
    # XlsxWriter does.
    if pattern == 1 and bg and fg:
        fg, bg = bg, fg
    if pattern <= 1 and bg and not fg:
        fg, bg, pattern = bg, None, 1
    if pattern <= 1 and fg and not bg:
        pattern = 1
    if not fg and not bg:
        return f'<fill><patternFill patternType="{_PATTERNS[pattern]}"/></fill>'
    parts = [f'<fill><patternFill patternType="{_PATTERNS[pattern]}">']
    if fg and fg != AUTOMATIC:
        parts.append(_color_element("fgColor", fg))
    if bg:
        if bg != AUTOMATIC:
            parts.append(_color_element("bgColor", bg))
    elif pattern <= 1:
        parts.append('<bgColor indexed="64"/>')
    parts.append("</patternFill></fill>")
    return "".join(parts)


def _border_xml(f: _Format) -> str:
    attributes = ""
    if f.diag_type in (1, 3):
        attributes += ' diagonalUp="1"'
    if f.diag_type in (2, 3):
        attributes += ' diagonalDown="1"'
    diagonal = f.border["diagonal"] or (1 if f.diag_type else 0)
    parts = [f"<border{attributes}>"]
    for side in (*_SIDES, "diagonal"):
        style = diagonal if side == "diagonal" else f.border[side]
        if not style:
            parts.append(f"<{side}/>")
            continue
        color = f.border_color[side]
        if color and color != AUTOMATIC:
            inner = _color_element("color", color)
        else:
            inner = '<color auto="1"/>'
        parts.append(f'<{side} style="{_BORDER_STYLES[style]}">{inner}</{side}>')
    parts.append("</border>")
    return "".join(parts)


def _alignment_xml(f: _Format) -> str:
    horizontal, vertical, shrink = f.horizontal, f.vertical, f.shrink
    justify_last_line = f.justify_last_line
    if f.indent and horizontal not in _INDENT_KEEPS_H and vertical not in _INDENT_KEEPS_V:
        horizontal = "left"
    if f.wrap or horizontal in _SHRINK_IGNORED_BY:
        shrink = False
    if horizontal != "distributed" or f.indent:
        justify_last_line = False
    attributes = []
    if horizontal:
        attributes.append(f'horizontal="{horizontal}"')
    if justify_last_line:
        attributes.append('justifyLastLine="1"')
    if vertical and vertical != "bottom":
        attributes.append(f'vertical="{vertical}"')
    if f.rotation:
        attributes.append(f'textRotation="{f.rotation}"')
    if f.indent:
        attributes.append(f'indent="{f.indent}"')
    if f.wrap:
        attributes.append('wrapText="1"')
    if shrink:
        attributes.append('shrinkToFit="1"')
    if f.reading_order:
        attributes.append(f'readingOrder="{f.reading_order}"')
    return f"<alignment {' '.join(attributes)}/>" if attributes else ""


class _Table:
    """The shared records of the part; cell formats are made unique by their text."""

    def __init__(self) -> None:
        default = _Format(())
        self.fonts: dict[str, int] = {_font_xml(default): 0}
        self.fills: dict[str, int] = {
            '<fill><patternFill patternType="none"/></fill>': 0,
            '<fill><patternFill patternType="gray125"/></fill>': 1,
        }
        self.borders: dict[str, int] = {_border_xml(default): 0}
        self.num_formats: dict[str, int] = {}
        self.xfs: dict[str, int] = {
            '<xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>': 0
        }

    @staticmethod
    def _index(records: dict[str, int], text: str) -> int:
        return records.setdefault(text, len(records))

    def _num_format_id(self, num_format: int | str) -> int:
        if isinstance(num_format, int):
            return num_format
        if num_format == "General":
            return 0
        if num_format == "0":
            return 1
        next_id = FIRST_CUSTOM_NUM_FORMAT + len(self.num_formats)
        return self.num_formats.setdefault(num_format, next_id)

    def add(self, f: _Format, num_format: str | int | None = None) -> int:
        """The cell format index of `f`, with `num_format` in place of its own if given."""
        num_fmt_id = self._num_format_id(f.num_format if num_format is None else num_format)
        font_id = self._index(self.fonts, _font_xml(f))
        fill_id = self._index(self.fills, _fill_xml(f))
        border_id = self._index(self.borders, _border_xml(f))
        attributes = [
            f'numFmtId="{num_fmt_id}" fontId="{font_id}" fillId="{fill_id}" '
            f'borderId="{border_id}" xfId="0"'
        ]
        if f.quote_prefix:
            attributes.append('quotePrefix="1"')
        for applies, name in ((num_fmt_id, "applyNumberFormat"), (font_id, "applyFont"),
                              (fill_id, "applyFill"), (border_id, "applyBorder")):  # fmt: skip
            if applies:
                attributes.append(f'{name}="1"')
        alignment = _alignment_xml(f)
        if alignment:
            attributes.append('applyAlignment="1"')
        protection = ""
        if not f.locked or f.hidden:
            locked = "" if f.locked else ' locked="0"'
            hidden = ' hidden="1"' if f.hidden else ""
            protection = f"<protection{locked}{hidden}/>"
            attributes.append('applyProtection="1"')
        head = f"<xf {' '.join(attributes)}"
        inner = alignment + protection
        return self._index(self.xfs, f"{head}>{inner}</xf>" if inner else f"{head}/>")

    def xml(self) -> str:
        parts = [
            '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>\n'
            '<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">'
        ]
        if self.num_formats:
            parts.append(f'<numFmts count="{len(self.num_formats)}">')
            parts.extend(
                f'<numFmt numFmtId="{num_fmt_id}" formatCode="{_attr(code)}"/>'
                for code, num_fmt_id in self.num_formats.items()
            )
            parts.append("</numFmts>")
        shared = (("fonts", self.fonts), ("fills", self.fills), ("borders", self.borders))
        for tag, records in shared:
            parts.append(f'<{tag} count="{len(records)}">')
            parts.extend(records)
            parts.append(f"</{tag}>")
        parts.append(
            '<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/>'
            "</cellStyleXfs>"
        )
        parts.append(f'<cellXfs count="{len(self.xfs)}">')
        parts.extend(self.xfs)
        parts.append("</cellXfs>")
        parts.append(
            '<cellStyles count="1"><cellStyle name="Normal" xfId="0" builtinId="0"/></cellStyles>'
            '<dxfs count="0"/>'
            '<tableStyles count="0" defaultTableStyle="TableStyleMedium9" '
            'defaultPivotStyle="PivotStyleLight16"/>'
            "</styleSheet>"
        )
        return "".join(parts)
