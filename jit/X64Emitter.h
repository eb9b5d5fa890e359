// Backward emission of x86-64 machine code into a chain of code pages.
//
// The assembler produces code from the last instruction towards the first,
// so every emit call places its bytes immediately before the bytes emitted so
// far; `cursor()` is the address of the first byte emitted yet. When the
// current page has no room for the next instruction a fresh page is taken,
// its last five bytes become a JMP to the current cursor, and emission goes on
// below that jump. Relative branches are therefore valid across pages as long
// as every page comes from one CodeAllocator range.
//
// When no page can be obtained the emitter enters its error state: further
// bytes go to a scratch area and nothing is patched; the caller abandons the
// compilation and releases the pages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "jit/CodeAllocator.h"

namespace korvex {

// Register numbers: general registers 0-15 in hardware order, XMM registers
// 16-31.
enum Reg : uint8_t {
  RAX = 0, RCX, RDX, RBX, RSP, RBP, RSI, RDI, R8, R9, R10, R11, R12, R13, R14, R15,
  XMM0 = 16, XMM1, XMM2, XMM3, XMM4, XMM5, XMM6, XMM7,
  XMM8, XMM9, XMM10, XMM11, XMM12, XMM13, XMM14, XMM15,
};

// Condition codes (the low nibble of Jcc, SETcc and CMOVcc).
enum Cond : uint8_t {
  CC_O = 0, CC_NO, CC_B, CC_AE, CC_E, CC_NE, CC_BE, CC_A, CC_S, CC_NS, CC_P, CC_NP, CC_L, CC_GE, CC_LE, CC_G,
};

inline Cond negate(Cond cc) { return static_cast<Cond>(cc ^ 1); }

enum class AluOp : uint8_t { Add = 0, Or = 1, And = 4, Sub = 5, Xor = 6, Cmp = 7 };
enum class ShiftOp : uint8_t { Shl = 4, Shr = 5, Sar = 7 };
enum class SseOp : uint8_t { Add = 0x58, Mul = 0x59, Sub = 0x5C, Div = 0x5E };

class X64Emitter {
 public:
  explicit X64Emitter(CodeAllocator& allocator) : allocator_(allocator) {}

  // Starts below `low` in the shared page `page` when that leaves room, else
  // on a fresh page, and keeps `reserveTop` bytes there for code the caller
  // writes forwards later (the epilogue). Returns that area or null. A
  // shared page must already be writable.
  uint8_t* begin(size_t reserveTop, uint8_t* page = nullptr, uint8_t* low = nullptr);
  // The first page is shared with earlier code and must not be released.
  bool sharesFirstPage() const { return shared_; }

  uint8_t* cursor() const { return cursor_; }
  bool failed() const { return failed_; }
  const std::vector<uint8_t*>& pages() const { return pages_; }
  size_t bytesEmitted() const { return bytes_; }

  // Writes a rel32 field at `field` so that it reaches target from the end of
  // its instruction (field + 4).
  void patchRel32(uint8_t* field, const uint8_t* target);

  // The instructions. W selects the 64-bit operand size.
  void movRR(bool w, Reg dst, Reg src);
  void movRI(Reg dst, uint64_t imm);  // shortest form for the 64-bit value
  void movRI32(Reg dst, uint32_t imm);  // zero-extends
  void alu(AluOp op, bool w, Reg dst, Reg src);
  void aluImm(AluOp op, bool w, Reg dst, int32_t imm);
  void aluByte(AluOp op, Reg dst, Reg src);
  void imul(bool w, Reg dst, Reg src);
  void imulImm(bool w, Reg dst, Reg src, int32_t imm);
  void neg(bool w, Reg r);
  void notOp(bool w, Reg r);
  void shiftCl(ShiftOp op, bool w, Reg r);
  void shiftImm(ShiftOp op, bool w, Reg r, uint8_t count);
  void test(bool w, Reg a, Reg b);
  void testImm(bool w, Reg r, int32_t imm);
  void setcc(Cond cc, Reg r);
  void movzxByte(Reg dst, Reg src);
  void cmovcc(Cond cc, bool w, Reg dst, Reg src);
  void load(bool w, Reg dst, Reg base, int32_t disp);
  void loadByte(Reg dst, Reg base, int32_t disp);
  void store(bool w, Reg src, Reg base, int32_t disp);
  void storeImm(bool w, Reg base, int32_t disp, int32_t imm);
  void lea(Reg dst, Reg base, int32_t disp);
  void movsxd(Reg dst, Reg src);

  void movsdRR(Reg dst, Reg src);
  void movsdLoad(Reg dst, Reg base, int32_t disp);
  void movsdStore(Reg src, Reg base, int32_t disp);
  // MOVSD dst, [RIP + target]: target within rel32 reach (the same range).
  void movsdRip(Reg dst, const uint8_t* target);
  void sse(SseOp op, Reg dst, Reg src);
  void ucomisd(Reg a, Reg b);
  void xorpd(Reg dst, Reg src);
  void cvtsi2sd(bool w, Reg dst, Reg src);
  void movqToXmm(Reg dst, Reg src);
  void movqFromXmm(Reg dst, Reg src);
  void movdToXmm(Reg dst, Reg src);
  void punpckldq(Reg dst, Reg src);

  // Branches. The returned pointer is the rel32 field, for patching.
  uint8_t* jmp(const uint8_t* target);
  uint8_t* jcc(Cond cc, const uint8_t* target);
  // A call of an absolute address: CALL rel32 when in reach, else through R11.
  void call(const void* target);
  void callReg(Reg r);

  void push(Reg r);
  void leave();
  void ret();
  void subRspImm(int32_t imm);
  void addRspImm(int32_t imm);
  void movRbpRsp();

 private:
  // Room for n bytes before the cursor; returns where they go.
  uint8_t* reserve(size_t n);
  void put(const uint8_t* bytes, size_t n);

  CodeAllocator& allocator_;
  std::vector<uint8_t*> pages_;
  uint8_t* cursor_ = nullptr;
  uint8_t* limit_ = nullptr;
  bool failed_ = false;
  bool shared_ = false;
  size_t bytes_ = 0;
  uint8_t scratch_[64] = {};
};

}  // namespace korvex
