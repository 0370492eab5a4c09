// Reading local image files in pieces.
#include "fwflash/image_file.h"

#include <algorithm>
#include <cerrno>

#include "support/errors.h"
#include "support/files.h"
#include "support/paths.h"
#include "support/pytext.h"

namespace quelvor::fwflash {

std::optional<std::uint64_t> imageFileSize(const std::string& path) {
    return support::statSize(support::pathFromUtf8(path));  // errno tells why when nothing
}

ImageFile::ImageFile(const std::string& path)
    : file_(support::pathFromUtf8(path)), size_(file_.size()) {}

// Clamps the range to the file's end, and the early return keeps size_ - pos from wrapping below
// zero. With a size of 100, pos 90 and len 20 give 10, and any pos of 100 or more gives 0.
std::uint64_t ImageFile::available(std::uint64_t pos, std::uint64_t len) const {
    if (pos >= size_) return 0;
    return std::min(len, size_ - pos);
}

std::string ImageFile::read(std::uint64_t pos, std::uint64_t len) {
    std::string out;
    const std::uint64_t n = available(pos, len);
    // An empty range returns at once, so the file is not read.
    if (n == 0) return out;
    out.resize(static_cast<std::size_t>(n));
    // A file that shrank since it was opened no longer holds the range it was checked for.
    if (file_.readAt(pos, out.data(), out.size()) != n) throw support::osErrorAt(EIO, file_.path());
    return out;
}

void ImageFile::forEachPiece(std::uint64_t pos, std::uint64_t len, std::size_t piece,
                             const std::function<void(std::string_view)>& chunk) {
    // The range is clamped once, then each piece is read through read. For 1000 bytes with a piece
    // of 512, the chunks are 512 and 488 bytes. The view handed to chunk points into buf, which
    // the next piece overwrites.
    std::uint64_t left = available(pos, len);
    std::string buf;
    while (left > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, piece));
        buf = read(pos, n);
        chunk(buf);
        pos += n;
        left -= n;
    }
}

std::string ImageBytes::repr() const {
    return support::bytesRepr(data_);
}

std::optional<support::Value> ImageBytes::materialize() const {
    return support::Value::bytes(data_);
}

// The returned view borrows the value's own storage, so it stays valid only while v holds it.
std::optional<std::string_view> imageBytesView(const support::Value& v) {
    if (v.isBytes()) return std::string_view(v.asBytes().data);
    if (v.isObject())
        if (const auto* image = dynamic_cast<const ImageBytes*>(v.asObject().get()))
            return std::string_view(image->data());
    return std::nullopt;
}

}  // namespace quelvor::fwflash
