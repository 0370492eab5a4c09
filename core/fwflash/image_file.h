// Local image files of the firmware updater and the FPGA tool, read in pieces: the size is known
// before anything is read, ranges are read with Python's slice rules (shorter or empty past the
// end of the file), and digests run over a range chunk by chunk, so an image is never copied
// whole to be checked. The file is opened by the library's one reader (support::ReadableFile):
// only a regular file, checked on what was opened, read with the interpreter released.
//
// Size limit: an image file larger than kImageMaxBytes (256 MiB, the limit of an image fetched
// by URL as well) is refused before it is read; no device of the house takes an image of that
// size, and a larger file would only be held in memory to be refused later.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "support/files.h"
#include "support/value.h"

namespace quelvor::fwflash {

inline constexpr std::uint64_t kImageMaxBytes = std::uint64_t{256} << 20;

// The size of the file at path, or nothing when its status cannot be read (errno says why).
std::optional<std::uint64_t> imageFileSize(const std::string& path);

class ImageFile {
public:
    // Opens path for reading; throws OSError (FileNotFoundError, PermissionError,
    // support::NotRegularFile for anything but a regular file, ...).
    explicit ImageFile(const std::string& path);

    std::uint64_t size() const { return size_; }
    // file[pos:pos+len] as Python's slice gives it.
    std::string read(std::uint64_t pos, std::uint64_t len);
    // Hands file[pos:pos+len] to `chunk` in pieces of at most `piece` bytes, in order.
    void forEachPiece(std::uint64_t pos, std::uint64_t len, std::size_t piece,
                      const std::function<void(std::string_view)>& chunk);
    // The whole file in one string (an image that is kept whole anyway).
    std::string readAll() { return read(0, size_); }

private:
    // The bytes of [pos, pos+len) that exist.
    std::uint64_t available(std::uint64_t pos, std::uint64_t len) const;

    support::ReadableFile file_;
    std::uint64_t size_ = 0;
};

// The bytes of an accepted image, held once and shared by every place that keeps the image (the
// updater's image attribute and its parsed image map), so keeping it twice costs nothing.
class ImageBytes : public support::Object {
public:
    explicit ImageBytes(std::string data) : data_(std::move(data)) {}
    const std::string& data() const { return data_; }
    std::string typeName() const override { return "bytes"; }
    std::string repr() const override;
    std::optional<support::Value> materialize() const override;

private:
    std::string data_;
};

// The image bytes a value holds, without a copy: an ImageBytes object or plain bytes; nothing
// for anything else.
std::optional<std::string_view> imageBytesView(const support::Value& v);

}  // namespace quelvor::fwflash
