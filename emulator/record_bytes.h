// The bytes of a request's record, or of a read, as the driver's log keeps them: held in
// place up to the largest record a request carries, so that logging a call allocates
// nothing; only a longer read (of bytes queued by a test) goes to the heap.
#ifndef PADEMU_RECORD_BYTES_H
#define PADEMU_RECORD_BYTES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace pademu {

class record_bytes {
  public:
    using value_type = uint8_t;
    using const_iterator = const uint8_t*;
    using iterator = const_iterator;

    record_bytes() = default;
    record_bytes(std::initializer_list<uint8_t> bytes) { assign(bytes.begin(), bytes.end()); }

    void assign(const uint8_t* first, const uint8_t* last) {
        size_ = static_cast<size_t>(last - first);
        if (size_ <= sizeof held_) {
            longer_.clear();
            if (size_ > 0) {
                memcpy(held_, first, size_);
            }
        } else {
            longer_.assign(first, last);
        }
    }

    const uint8_t* data() const { return size_ <= sizeof held_ ? held_ : longer_.data(); }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const_iterator begin() const { return data(); }
    const_iterator end() const { return data() + size_; }
    uint8_t operator[](size_t i) const { return data()[i]; }
    std::vector<uint8_t> to_vector() const { return std::vector<uint8_t>(begin(), end()); }

    friend bool operator==(const record_bytes& a, const record_bytes& b) {
        return a.size_ == b.size_ && (a.size_ == 0 || memcmp(a.data(), b.data(), a.size_) == 0);
    }
    friend bool operator!=(const record_bytes& a, const record_bytes& b) { return !(a == b); }
    friend bool operator==(const record_bytes& a, const std::vector<uint8_t>& b) {
        return a.size_ == b.size() && (a.size_ == 0 || memcmp(a.data(), b.data(), a.size_) == 0);
    }
    friend bool operator!=(const record_bytes& a, const std::vector<uint8_t>& b) {
        return !(a == b);
    }

  private:
    size_t size_ = 0;
    uint8_t held_[36] = {}; // the largest record: an actuator block
    std::vector<uint8_t> longer_;
};

} // namespace pademu

#endif
