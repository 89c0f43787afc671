# Converts an 8x8 PC screen font (PSF version 1, as Debian's console-setup
# ships them, gzip-compressed or not) into the DS console's glyph table: one
# glyph per byte value, printable ASCII and Latin-1 by their Unicode code
# points, every other byte as '?'.
#   cmake -DFONT=Lat15-VGA8.psf.gz -DSOURCE=font.cpp -DTABLE=font.txt -P psf2font.cmake
# TABLE gets the same glyphs as text, one line per byte value: 16 hex digits,
# row 0 first, bit 7 the leftmost pixel.
cmake_minimum_required(VERSION 3.20)

foreach(_var FONT SOURCE TABLE)
  if(NOT ${_var})
    message(FATAL_ERROR "psf2font: ${_var} not given")
  endif()
endforeach()

set(_raw "${SOURCE}.psf")
if(FONT MATCHES "\\.gz$")
  execute_process(COMMAND gzip -dc "${FONT}" OUTPUT_FILE "${_raw}" RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "psf2font: cannot decompress ${FONT}")
  endif()
else()
  configure_file("${FONT}" "${_raw}" COPYONLY)
endif()

file(READ "${_raw}" _hex HEX)
file(REMOVE "${_raw}")
string(LENGTH "${_hex}" _length)
math(EXPR _size "${_length} / 2")

# The byte at offset `at` of the file, as a number.
macro(_byte out at)
  math(EXPR _hexAt "(${at}) * 2")
  string(SUBSTRING "${_hex}" ${_hexAt} 2 _digits)
  math(EXPR ${out} "0x${_digits}")
endmacro()

if(_size LESS 4)
  message(FATAL_ERROR "psf2font: ${FONT} is too short")
endif()
_byte(_magic0 0)
_byte(_magic1 1)
_byte(_mode 2)
_byte(_height 3)
if(NOT _magic0 EQUAL 0x36 OR NOT _magic1 EQUAL 0x04)
  message(FATAL_ERROR "psf2font: ${FONT} is not a version 1 PC screen font")
endif()
if(NOT _height EQUAL 8)
  message(FATAL_ERROR "psf2font: ${FONT} has ${_height}-pixel glyphs, not 8")
endif()
math(EXPR _glyphs "256 + (${_mode} & 1) * 256")
math(EXPR _tableStart "4 + ${_glyphs} * 8")
math(EXPR _hasTable "${_mode} & 2")
if(_size LESS _tableStart OR _hasTable EQUAL 0)
  message(FATAL_ERROR "psf2font: ${FONT} has no Unicode table")
endif()

# Unicode table: per glyph, 16-bit code points up to 0xFFFF; 0xFFFE starts
# the glyph's sequences, which are skipped.
set(_at ${_tableStart})
set(_glyph 0)
set(_inSequences FALSE)
while(_at LESS _size AND _glyph LESS _glyphs)
  _byte(_low ${_at})
  math(EXPR _next "${_at} + 1")
  _byte(_high ${_next})
  math(EXPR _at "${_at} + 2")
  math(EXPR _code "${_high} * 256 + ${_low}")
  if(_code EQUAL 0xFFFF)
    math(EXPR _glyph "${_glyph} + 1")
    set(_inSequences FALSE)
  elseif(_code EQUAL 0xFFFE)
    set(_inSequences TRUE)
  elseif(NOT _inSequences AND _code LESS 256 AND NOT DEFINED _glyphOf${_code})
    set(_glyphOf${_code} ${_glyph})
  endif()
endwhile()

if(NOT DEFINED _glyphOf63)
  message(FATAL_ERROR "psf2font: ${FONT} has no '?'")
endif()

set(_rows "")
set(_lines "")
foreach(_code RANGE 255)
  set(_glyph ${_glyphOf63})
  if(((_code GREATER_EQUAL 0x20 AND _code LESS_EQUAL 0x7E) OR _code GREATER_EQUAL 0xA0)
     AND DEFINED _glyphOf${_code})
    set(_glyph ${_glyphOf${_code}})
  endif()
  math(EXPR _hexAt "(4 + ${_glyph} * 8) * 2")
  string(SUBSTRING "${_hex}" ${_hexAt} 16 _bits)
  string(TOUPPER "${_bits}" _bits)
  string(REGEX REPLACE "(..)" "0x\\1, " _bytes "${_bits}")
  string(APPEND _rows "    {${_bytes}},\n")
  string(APPEND _lines "${_bits}\n")
endforeach()

get_filename_component(_fontName "${FONT}" NAME)
file(WRITE "${SOURCE}"
  "// Generated from ${_fontName} by psf2font.cmake; do not edit.\n"
  "#include \"font.h\"\n\n"
  "const u8 dsFontGlyphs[DS_FONT_GLYPHS][DS_FONT_HEIGHT] = {\n${_rows}};\n")
file(WRITE "${TABLE}" "${_lines}")
