// GIF (giflib). Only the first frame is decoded, record by record: reading the whole file
// at once would decode every frame of an animation and take memory for each frame at the
// size the file declares for it, before any of our limits could look at it.

#include "picture/ImageDecoderFormats.h"

#include <memory>

#include <gif_lib.h>

namespace tessaro::image_decoding {
namespace {

// Hands giflib at most the bytes that remain, so a request near the end gets a short count and one
// past it gets 0. giflib takes a count below what it asked for as a read error, which is how a
// file cut short is noticed.
int GifRead(GifFileType* gif, GifByteType* buffer, int size) {
    auto* reader = static_cast<MemoryReader*>(gif->UserData);
    if (size <= 0 || reader->position >= reader->data.size()) return 0;
    const uint64_t count =
        std::min<uint64_t>(static_cast<uint64_t>(size), reader->data.size() - reader->position);
    std::memcpy(buffer, reader->data.data() + reader->position, count);
    reader->position += count;
    return static_cast<int>(count);
}

struct GifCloser {
    // The close result is dropped, because by then the decode has already succeeded or set its own
    // error.
    void operator()(GifFileType* gif) const {
        int ignored = 0;
        DGifCloseFile(gif, &ignored);
    }
};

std::string GifError(int code) {
    // GifErrorString gives null for a code it does not know, and a std::string must not be built
    // from null.
    const char* text = GifErrorString(code);
    return "damaged GIF picture: " + std::string(text ? text : "unknown error");
}

// Expects the image descriptor to have been read just before, so that gif->Image describes the
// frame and the next bytes are its pixels. transparent is a colour index, or NO_TRANSPARENT_COLOR,
// which equals no pixel index. A failure after sink.begin empties the bitmap, so a partly read
// frame is not handed back.
bool DecodeGifFrame(GifFileType* gif, int transparent, Bitmap& bitmap, std::string& error,
                    const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& canvasRow) {
    const GifImageDesc& frame = gif->Image;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        error = "damaged GIF picture: the first frame has no pixels";
        return false;
    }
    // The frame's own colour table takes precedence over the one shared by the file.
    const ColorMapObject* colors = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (!colors || !colors->Colors || colors->ColorCount <= 0) {
        error = "damaged GIF picture: no colour table";
        return false;
    }
    // The frame sits on the logical screen; a frame reaching past it widens the picture.
    const uint64_t width =
        std::max<uint64_t>(std::max(gif->SWidth, 0), uint64_t(frame.Left) + uint64_t(frame.Width));
    // The sum is made in 64 bits, so large offsets cannot overflow int. With a screen height of
    // 100, Top 90 and Height 20, the picture becomes 110 rows high.
    const uint64_t height =
        std::max<uint64_t>(std::max(gif->SHeight, 0), uint64_t(frame.Top) + uint64_t(frame.Height));
    if (!sink.begin(width, height, limits, bitmap, error)) return false;

    // Pixels outside the frame, and transparent ones, stay transparent (all zero).
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    // Cleared only once: putRow rewrites all of the frame's columns each time and touches no
    // others. Rows above and below the frame are not put at all and keep the zeros that sink.begin
    // filled the bitmap with.
    canvasRow.assign(static_cast<size_t>(width) * 4, 0);
    auto putRow = [&](int row) {
        const uint32_t y = static_cast<uint32_t>(frame.Top + row);
        if (!sink.wants(y)) return;
        uint8_t* out = canvasRow.data() + size_t(frame.Left) * 4;
        for (int x = 0; x < frame.Width; ++x, out += 4) {
            const int index = line[x];
            if (index == transparent) {
                std::memset(out, 0, 4);
                continue;
            }
            if (index < colors->ColorCount) {
                out[0] = colors->Colors[index].Red;
                out[1] = colors->Colors[index].Green;
                out[2] = colors->Colors[index].Blue;
            } else {
                out[0] = out[1] = out[2] = 0;  // an index past the table reads as black
            }
            out[3] = kOpaque;
        }
        sink.put(y, canvasRow.data());
    };
    auto readRow = [&](int row) {
        // The line is read even when the sink does not want the row, because the compressed pixels
        // form one stream and the next row can only be reached through this one.
        if (DGifGetLine(gif, line.data(), frame.Width) == GIF_ERROR) return false;
        putRow(row);
        return true;
    };
    if (frame.Interlace) {
        // Four passes: every 8th row from 0, every 8th from 4, every 4th from 2, every 2nd from 1.
        constexpr int kStart[] = {0, 4, 2, 1};
        constexpr int kStep[] = {8, 8, 4, 2};
        // A frame 10 rows high arrives as rows 0, 8, then 4, then 2, 6, then 1, 3, 5, 7, 9. The
        // sink takes rows in any order, so no full frame has to be held to sort them.
        for (int pass = 0; pass < 4; ++pass)
            for (int row = kStart[pass]; row < frame.Height; row += kStep[pass])
                if (!readRow(row)) {
                    bitmap = Bitmap{};
                    error = GifError(gif->Error);
                    return false;
                }
    } else {
        for (int row = 0; row < frame.Height; ++row)
            if (!readRow(row)) {
                bitmap = Bitmap{};
                error = GifError(gif->Error);
                return false;
            }
    }
    return true;
}

}  // namespace

bool DecodeGif(std::span<const uint8_t> data, Bitmap& bitmap, std::string& error,
               const DecodeLimits& limits, RowSink& sink, std::vector<uint8_t>& row) {
    MemoryReader reader{data};
    int code = 0;
    // The handle keeps a pointer to reader, so reader is declared first and outlives it.
    std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&reader, GifRead, &code));
    if (!gif) {
        error = GifError(code);
        return false;
    }
    // Kept across records, since a graphics control extension comes before the frame it applies
    // to. If several precede the first frame, the last valid one counts.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) {
            error = GifError(gif->Error);
            return false;
        }
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
                error = GifError(gif->Error);
                return false;
            }
            return DecodeGifFrame(gif.get(), transparent, bitmap, error, limits, sink, row);
        }
        if (type == EXTENSION_RECORD_TYPE) {
            int function = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif.get(), &function, &block) == GIF_ERROR) {
                error = GifError(gif->Error);
                return false;
            }
            // giflib's blocks start with their length; a graphics control block has 4 data bytes,
            // which begin at block + 1.
            if (function == GRAPHICS_EXT_FUNC_CODE && block && block[0] == 4) {
                GraphicsControlBlock control;
                if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    transparent = control.TransparentColor;
            }
            // The remaining sub-blocks must be read until giflib gives a null block, or the next
            // record type would be read from the middle of this extension.
            while (block) {
                if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR) {
                    error = GifError(gif->Error);
                    return false;
                }
            }
            continue;
        }
        // Reached at the end record, when no image came before it.
        error = "damaged GIF picture: no frame in the file";
        return false;
    }
}

}  // namespace tessaro::image_decoding
