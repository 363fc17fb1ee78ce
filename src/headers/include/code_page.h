// The code page of a set's text as its files name it (the .cpg, the
// attribute table's language driver byte) and as the bytes of its records
// show it. Only names and bytes already read are looked at: no file is
// touched here.
#pragma once

#include "headers.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

/// Returns the code page of a language driver byte as dBase and ESRI write
/// it (ESRI's "ANSI", 0x57, as 1252); 0 for none or one unknown.
int language_driver_code_page(int id);

/// Returns the code page a .cpg's text names: its number (1252, 850),
/// 65001 for UTF-8, 28591 to 28599 for ISO 8859-1 to -9, in the spellings
/// writers use ("UTF-8", "ANSI 1252", "OEM 850", "CP850", "88591",
/// "ISO-8859-1", "windows-1252"); 0 where it names none known.
int cpg_code_page(std::string_view cpg);

/// Returns how a report names a code page: "UTF-8", "ISO-8859-1", "CP1252".
std::string code_page_name(int code_page);

/// Returns whether a .cpg's code page and the language driver byte's differ,
/// both known: ISO 8859-1 agrees with 1252, which writes its characters
/// with the same bytes.
bool code_pages_disagree(int cpg, int driver);

/// The records whose text is looked at to guess its encoding.
inline constexpr int32_t sampled_records = 1000;

/// What the text fields of a table's first records show of their encoding.
struct text_encoding_guess {
    bool utf8 = true;      // every text field sampled is valid UTF-8 (plain ASCII is)
    int code_page = 0;     // when not: 28591 (Latin-1), 1252 or 850, by the bytes seen
    int32_t records = 0;   // records sampled
    size_t high_bytes = 0; // bytes above 0x7F in their text fields
};

/// Returns how many bytes from the start of a .dbf hold its header and the
/// records sampled: what a caller reads to guess the encoding.
uint64_t sampled_extent(const dbf_header &h);

/// Guesses the encoding of the text (C) fields of the first sampled_records
/// records of a .dbf, whose header is h and whose first bytes are dbf (from
/// offset 0; records it does not hold whole are not sampled). A field
/// whose last UTF-8 sequence is cut off by the field's width is UTF-8.
/// Not valid UTF-8, the text is taken for CP850 where more of its bytes
/// are CP850's lower-case accented letters (0x81 to 0xA4, where ISO 8859-1
/// has controls and signs) than ISO 8859-1's (0xE0 to 0xFF), else for
/// CP1252 where some bytes lie in 0x80 to 0x9F (its punctuation there has
/// no place in ISO 8859-1), else for Latin-1: a guess by bytes, which a
/// text of few accents can defeat.
text_encoding_guess guess_text_encoding(const dbf_header &h, std::span<const unsigned char> dbf);
