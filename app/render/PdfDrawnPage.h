#pragma once

// Internal to the PDF plug-in: the content stream of a page drawn from placed texts and shapes
// (TPdfDrawnPage, the ageing's summary).

#include <string>
#include <string_view>
#include <vector>

#include "app/render/PdfDocument.h"
#include "app/render/PdfFace.h"

namespace zk {

// How wide `text` draws in `face` at `size` points, with the widths readers are given (control
// characters as blanks, characters the font lacks as its replacement).
double PdfTextWidth(const TPdfFace& face, std::string_view text, double size);

// The content of `page` on paper `paperHeight` points high: its boxes, its lines, then its
// texts (faces[0] regular, faces[1] bold), each glyph drawn marked in used[face].
std::string DrawnPageContent(const TPdfDrawnPage& page, double paperHeight, const TPdfFace faces[2],
                             std::vector<uint8_t> used[2]);

}  // namespace zk
