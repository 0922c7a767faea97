#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

namespace orbisel::port {

// A byte queue sized to need: appended at the back, consumed from the front. Its storage
// grows by what is asked for (plus a bounded margin, never doubling past it), reuses the
// consumed front before growing, and is given back once empty if it grew large, so an idle
// connection holds next to nothing and a burst is not kept for the rest of its life.
class ByteBuffer {
public:
    // Storage kept while empty: enough for the small replies most polls get.
    static constexpr std::size_t kKeptWhenEmpty = 4 * 1024;
    // At most this much room beyond what was asked for when growing.
    static constexpr std::size_t kMaxGrowthMargin = 64 * 1024;

    std::string_view data() const { return {storage_.get() + start_, end_ - start_}; }
    std::size_t size() const { return end_ - start_; }
    bool empty() const { return start_ == end_; }
    std::size_t capacity() const { return capacity_; }

    // `expected` is the size the queue is known to be heading for (a frame whose header
    // has arrived), so storage for it is taken at once and exactly.
    void append(std::string_view bytes, std::size_t expected = 0);
    void consume(std::size_t count);
    void release();

private:
    void makeRoom(std::size_t needed, std::size_t expected);

    std::unique_ptr<char[]> storage_;
    std::size_t capacity_ = 0;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
};

}  // namespace orbisel::port
