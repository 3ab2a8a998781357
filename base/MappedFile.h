#pragma once

// A file's bytes mapped into memory for reading, for readers that look up
// small ranges of a large file at random (tile archives). Reading from a
// mapping costs no system call, but a mapping outlives the file's length:
// a file cut short in place, or one whose storage fails, makes a plain load
// from the lost pages raise SIGBUS. Every read therefore goes through
// `copy`, which turns such a fault into a failed read.
//
// `copy` catches the fault with a SIGBUS handler that the first mapping
// installs (again for a later mapping when something else has replaced it
// since). A fault outside a guarded copy is handed on to the handler that
// was in place before, or to the default action (the process ends with
// SIGBUS as it would have without this handler).

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vesk::base {

class MappedFile {
public:
    // Maps the first `length` bytes of the open file `fd`, shared with the
    // file and read-only; the descriptor may be closed afterwards. Empty
    // when `length` is 0 or the file cannot be mapped (not a regular file,
    // no address space left).
    static std::unique_ptr<MappedFile> map(int fd, std::uint64_t length);

    ~MappedFile();
    MappedFile(const MappedFile &) = delete;
    MappedFile &operator=(const MappedFile &) = delete;

    std::size_t size() const { return m_size; }

    // Copies `length` bytes from `offset` into `into`. False when the range
    // does not lie inside the mapping, or when the file no longer has the
    // pages behind it (`into` may then hold some of the bytes). Any thread
    // may call this at any time. Changes written to the file show; past the
    // end of a file cut short, the rest of the page the cut falls in reads
    // as zeros, and later pages fail.
    bool copy(std::uint64_t offset, std::size_t length, void *into) const noexcept;

private:
    MappedFile(const unsigned char *data, std::size_t size) : m_data(data), m_size(size) {}

    const unsigned char *m_data;
    std::size_t m_size;
};

} // namespace vesk::base
