/*
 * Implements ByteBuffer as one heap array with start_ and end_ indices: append copies in at end_,
 * and consume advances start_. When they meet, both reset to zero. makeRoom first slides live
 * bytes to the front and otherwise reallocates.
 */
#include "ByteBuffer.h"

#include <algorithm>
#include <cstring>

namespace orbisel::port {

void ByteBuffer::append(std::string_view bytes, std::size_t expected) {
    if (bytes.empty()) return;
    if (capacity_ - end_ < bytes.size()) makeRoom(size() + bytes.size(), expected);
    std::memcpy(storage_.get() + end_, bytes.data(), bytes.size());
    end_ += bytes.size();
}

void ByteBuffer::consume(std::size_t count) {
    start_ += std::min(count, size());
    if (start_ != end_) return;
    start_ = end_ = 0;
    // Indices reset to 0 so the next append reuses the whole array.
    if (capacity_ > kKeptWhenEmpty) release();
}

void ByteBuffer::release() {
    storage_.reset();
    capacity_ = start_ = end_ = 0;
}

void ByteBuffer::makeRoom(std::size_t needed, std::size_t expected) {
    if (needed <= capacity_) {
        // The consumed front is room enough.
        std::memmove(storage_.get(), storage_.get() + start_, size());
    } else {
        // Example: capacity 1000, needed 1500, expected 0 gives a margin of min(max(1000, 256),
        // 65536) = 1000, so the new capacity is 2500.
        const std::size_t margin = std::min(std::max(capacity_, std::size_t{256}), kMaxGrowthMargin);
        const std::size_t capacity = std::max(needed + margin, expected);
        auto grown = std::make_unique_for_overwrite<char[]>(capacity);
        if (!empty()) std::memcpy(grown.get(), storage_.get() + start_, size());
        storage_ = std::move(grown);
        capacity_ = capacity;
    }
    end_ = size();
    start_ = 0;
}

}  // namespace orbisel::port
