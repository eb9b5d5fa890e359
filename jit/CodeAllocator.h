// Executable memory for compiled code, kept W^X.
//
// Code is written into pages that are readable and writable but not
// executable; once a compilation is complete its pages are switched to
// read-execute and are never written again. A page is kCodePageSize bytes;
// its first word links it to the previous page of the same chain, and code
// is written from the end of the page towards that word.
//
// Compilations share pages: the free space left below the code of the last
// compilation (the allocator's tail) is where the next one starts. The tail
// page is switched back to read-write (never executable at the same time)
// while the next compilation writes into it, and to read-execute before that
// compilation returns, whether it succeeds or fails. This needs the single
// script thread: no compiled code runs while a compilation is under way.
//
// CodeAllocator is the interface the assembler uses, so that the page heap
// can supply pages later. MmapCodeAllocator reserves one address range up
// front (so that every page of every method is within rel32 reach of every
// other) and commits pages from it; its page limit bounds the code memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex {

inline constexpr size_t kCodePageSize = 4096;

class CodeAllocator {
 public:
  // Free space at the end of a finished compilation: [page + 8, low).
  struct Tail {
    uint8_t* page = nullptr;
    uint8_t* low = nullptr;
  };

  virtual ~CodeAllocator() = default;
  // A readable, writable page of kCodePageSize bytes, or null when code
  // memory is exhausted.
  virtual uint8_t* allocatePage() = 0;
  // Gives back a page that was never made executable.
  virtual void releasePage(uint8_t* page) = 0;
  // Switches a finished page to read-execute. False when the host refuses.
  virtual bool makeExecutable(uint8_t* page) = 0;
  // Switches a finished page back to read-write (not executable) so that a
  // compilation can add code in its free space. False when the host refuses.
  virtual bool makeWritable(uint8_t* page) = 0;

  const Tail& tail() const { return tail_; }
  void setTail(uint8_t* page, uint8_t* low) { tail_ = Tail{page, low}; }
  void clearTail() { tail_ = Tail{}; }

 private:
  Tail tail_;
};

class MmapCodeAllocator : public CodeAllocator {
 public:
  // maxPages bounds the pages handed out over the allocator's life. The
  // range is reserved near `hint`, or near this program's code when hint is 0.
  explicit MmapCodeAllocator(size_t maxPages = 16384, uintptr_t hint = 0);
  ~MmapCodeAllocator() override;
  MmapCodeAllocator(const MmapCodeAllocator&) = delete;
  MmapCodeAllocator& operator=(const MmapCodeAllocator&) = delete;

  uint8_t* allocatePage() override;
  void releasePage(uint8_t* page) override;
  bool makeExecutable(uint8_t* page) override;
  bool makeWritable(uint8_t* page) override;

  size_t pagesInUse() const { return inUse_; }
  const uint8_t* base() const { return base_; }

 private:
  uint8_t* base_ = nullptr;
  size_t maxPages_;
  size_t next_ = 0;
  size_t inUse_ = 0;
  std::vector<uint8_t*> free_;
};

}  // namespace korvex
