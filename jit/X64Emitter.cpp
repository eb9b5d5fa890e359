/*
 * Encodes x86-64 instructions and places them from high addresses to low. Most emit methods
 * assemble one instruction forwards in a local Bytes, and EMIT hands it to put, which copies it to
 * the spot reserve opens just below cursor_. The jumps, the near call and movsdRip take their
 * place from reserve first, because their displacements depend on the final address. begin has to
 * run before the first emit, since it sets cursor_, limit_ and the first entry of pages_. Callers
 * emit in reverse: what must execute last is emitted first.
 */
#include "jit/X64Emitter.h"

#include <cstring>

namespace korvex {

namespace {

// One instruction assembled forwards before it is placed.
struct Bytes {
  // Holds the longest encoding built here with room to spare: storeImm with SIB, disp32 and imm32
  // takes 12 bytes. Nothing checks n against the array size.
  uint8_t b[24];
  size_t n = 0;
  void u8(uint8_t v) { b[n++] = v; }
  void u32(uint32_t v) {
    std::memcpy(b + n, &v, 4);
    n += 4;
  }
  void u64(uint64_t v) {
    std::memcpy(b + n, &v, 8);
    n += 8;
  }
};

// low and high split a register number into its three ModRM bits and its REX extension bit. XMM
// numbers need no subtraction, because bit 4 is ignored by both: XMM9 is 25 (binary 11001), giving
// low 1 and high true.
uint8_t low(Reg r) { return static_cast<uint8_t>(r & 7); }
bool high(Reg r) { return (r & 8) != 0; }
bool fits8(int64_t v) { return v >= -128 && v <= 127; }

// REX prefix when needed: w, reg field, rm/base field. `force` emits it even
// when empty (byte access to SPL..DIL).
void rex(Bytes& o, bool w, Reg reg, Reg rm, bool force = false) {
  // The bits are W = 8, R = 4 and B = 1. X is never set, as no addressing form here has an index
  // register.
  uint8_t v = 0x40 | (w ? 8 : 0) | (high(reg) ? 4 : 0) | (high(rm) ? 1 : 0);
  if (v != 0x40 || force) o.u8(v);
}

// Mod 11, both operands in registers. For one-operand and immediate instructions, callers pass the
// opcode extension cast to Reg as reg, such as 3 for NEG; values below 8 leave REX.R clear.
void modrmReg(Bytes& o, Reg reg, Reg rm) { o.u8(static_cast<uint8_t>(0xC0 | (low(reg) << 3) | low(rm))); }

void modrmMem(Bytes& o, Reg reg, Reg base, int32_t disp) {
  // Mod 00 with base bits 101 means RIP-relative, so RBP and R13 need an explicit displacement
  // even when it is zero: [RBP+0] gets mod 01 and a zero byte. Otherwise 100 takes one byte and
  // 200 takes four.
  uint8_t mod = (disp == 0 && low(base) != 5) ? 0 : fits8(disp) ? 1 : 2;
  o.u8(static_cast<uint8_t>((mod << 6) | (low(reg) << 3) | low(base)));
  // Base bits 100 (RSP, R12) announce a SIB byte; 0x24 says no index and the same base.
  if (low(base) == 4) o.u8(0x24);
  if (mod == 1) o.u8(static_cast<uint8_t>(disp));
  if (mod == 2) o.u32(static_cast<uint32_t>(disp));
}

// An SSE instruction with a mandatory prefix: prefix, REX, 0F, op, ModRM.
void sseRR(Bytes& o, uint8_t prefix, bool w, uint8_t op, Reg reg, Reg rm) {
  // The mandatory prefix has to come before REX, since the processor ignores a REX that is not
  // directly followed by the opcode.
  o.u8(prefix);
  rex(o, w, reg, rm);
  o.u8(0x0F);
  o.u8(op);
  modrmReg(o, reg, rm);
}

}  // namespace

uint8_t* X64Emitter::begin(size_t reserveTop, uint8_t* shared, uint8_t* low) {
  // The page's first eight bytes hold its link to the previous page, and at least 64 bytes must
  // remain below the reserved area. With reserveTop 32, low must be at least 104 bytes into the
  // page. The shared page is neither refilled nor relinked, as it holds live code.
  if (shared && low - (shared + sizeof(uint8_t*)) >= static_cast<ptrdiff_t>(reserveTop + 64)) {
    pages_.push_back(shared);
    shared_ = true;
    limit_ = shared + sizeof(uint8_t*);
    cursor_ = low - reserveTop;
    return cursor_;
  }
  uint8_t* page = allocator_.allocatePage();
  if (!page) {
    failed_ = true;
    return nullptr;
  }
  // 0xCC is INT3, so execution that strays into unused bytes traps.
  std::memset(page, 0xCC, kCodePageSize);
  std::memset(page, 0, 8);  // no previous page
  pages_.push_back(page);
  limit_ = page + sizeof(uint8_t*);
  cursor_ = page + kCodePageSize - reserveTop;
  return cursor_;
}

// After a failure this hands out scratch_ without moving cursor_ or bytes_, so emit methods can
// write without checking. n must not exceed the 64 bytes of scratch_, and room on a fresh page is
// not tested again.
uint8_t* X64Emitter::reserve(size_t n) {
  if (failed_) return scratch_;
  if (cursor_ - n < limit_) {
    uint8_t* page = allocator_.allocatePage();
    if (!page) {
      failed_ = true;
      return scratch_;
    }
    std::memset(page, 0xCC, kCodePageSize);
    // Each added page stores the address of the page before it in its first eight bytes, which is
    // why limit_ starts after them.
    uint8_t* previous = pages_.back();
    std::memcpy(page, &previous, sizeof previous);
    pages_.push_back(page);
    // The new page's code falls through into the code emitted so far.
    uint8_t* link = page + kCodePageSize - 5;
    link[0] = 0xE9;
    // cursor_ still points into the old page here, so the displacement has to be taken before
    // cursor_ moves to the link.
    int32_t rel = static_cast<int32_t>(cursor_ - (link + 5));
    std::memcpy(link + 1, &rel, 4);
    limit_ = page + sizeof(uint8_t*);
    cursor_ = link;
    bytes_ += 5;
  }
  cursor_ -= n;
  bytes_ += n;
  return cursor_;
}

void X64Emitter::put(const uint8_t* bytes, size_t n) { std::memcpy(reserve(n), bytes, n); }

void X64Emitter::patchRel32(uint8_t* field, const uint8_t* target) {
  // Once failed, a field may lie in scratch_, where a displacement would be meaningless.
  if (failed_) return;
  // With the field at 0x1001 and the target at 0x1100, rel is 0x1100 - 0x1005 = 0xFB. The distance
  // must fit in 32 signed bits, as the cast drops the rest.
  int32_t rel = static_cast<int32_t>(target - (field + 4));
  std::memcpy(field, &rel, 4);
}

#define EMIT(o) put((o).b, (o).n)

// Opcode 89 has the source in the reg field and the destination in rm, hence the swapped
// arguments. With w false the upper half of dst is cleared.
void X64Emitter::movRR(bool w, Reg dst, Reg src) {
  Bytes o;
  rex(o, w, src, dst);
  o.u8(0x89);
  modrmReg(o, src, dst);
  EMIT(o);
}

void X64Emitter::movRI32(Reg dst, uint32_t imm) {
  Bytes o;
  rex(o, false, RAX, dst);
  o.u8(static_cast<uint8_t>(0xB8 + low(dst)));
  o.u32(imm);
  EMIT(o);
}

void X64Emitter::movRI(Reg dst, uint64_t imm) {
  // 5 takes the five-byte zero-extending form, -1 the seven-byte sign-extending one, and
  // 0x100000000 the full ten bytes. 0x80000000 must go through the first, as sign extension would
  // set its upper half. Zero is a MOV too, so flags survive.
  if (imm <= 0xFFFFFFFFu) return movRI32(dst, static_cast<uint32_t>(imm));
  Bytes o;
  int64_t s = static_cast<int64_t>(imm);
  if (s >= INT32_MIN && s <= INT32_MAX) {
    rex(o, true, RAX, dst);
    o.u8(0xC7);
    modrmReg(o, RAX, dst);
    o.u32(static_cast<uint32_t>(s));
  } else {
    rex(o, true, RAX, dst);
    o.u8(static_cast<uint8_t>(0xB8 + low(dst)));
    o.u64(imm);
  }
  EMIT(o);
}

void X64Emitter::alu(AluOp op, bool w, Reg dst, Reg src) {
  Bytes o;
  rex(o, w, src, dst);
  // The operation number sits in bits 3 to 5 of the opcode: Sub = 5 gives 0x29, Cmp = 7 gives
  // 0x39.
  o.u8(static_cast<uint8_t>((static_cast<uint8_t>(op) << 3) | 1));
  modrmReg(o, src, dst);
  EMIT(o);
}

void X64Emitter::aluImm(AluOp op, bool w, Reg dst, int32_t imm) {
  Bytes o;
  rex(o, w, RAX, dst);
  // 0x83 sign-extends a one-byte immediate, so 127 takes one byte and 128 takes four. With w set,
  // the four-byte form is sign-extended to 64 bits as well.
  o.u8(fits8(imm) ? 0x83 : 0x81);
  modrmReg(o, static_cast<Reg>(op), dst);
  if (fits8(imm)) o.u8(static_cast<uint8_t>(imm));
  else o.u32(static_cast<uint32_t>(imm));
  EMIT(o);
}

void X64Emitter::aluByte(AluOp op, Reg dst, Reg src) {
  Bytes o;
  // REX is forced because without it numbers 4 to 7 would name AH, CH, DH and BH.
  rex(o, false, src, dst, true);
  o.u8(static_cast<uint8_t>(static_cast<uint8_t>(op) << 3));
  modrmReg(o, src, dst);
  EMIT(o);
}

void X64Emitter::imul(bool w, Reg dst, Reg src) {
  Bytes o;
  // Unlike alu, the two-operand IMUL has its destination in the reg field.
  rex(o, w, dst, src);
  o.u8(0x0F);
  o.u8(0xAF);
  modrmReg(o, dst, src);
  EMIT(o);
}

void X64Emitter::imulImm(bool w, Reg dst, Reg src, int32_t imm) {
  Bytes o;
  rex(o, w, dst, src);
  o.u8(fits8(imm) ? 0x6B : 0x69);
  modrmReg(o, dst, src);
  if (fits8(imm)) o.u8(static_cast<uint8_t>(imm));
  else o.u32(static_cast<uint32_t>(imm));
  EMIT(o);
}

void X64Emitter::neg(bool w, Reg r) {
  Bytes o;
  rex(o, w, RAX, r);
  o.u8(0xF7);
  modrmReg(o, static_cast<Reg>(3), r);
  EMIT(o);
}

void X64Emitter::notOp(bool w, Reg r) {
  Bytes o;
  rex(o, w, RAX, r);
  o.u8(0xF7);
  modrmReg(o, static_cast<Reg>(2), r);
  EMIT(o);
}

void X64Emitter::shiftCl(ShiftOp op, bool w, Reg r) {
  Bytes o;
  rex(o, w, RAX, r);
  o.u8(0xD3);
  modrmReg(o, static_cast<Reg>(op), r);
  EMIT(o);
}

void X64Emitter::shiftImm(ShiftOp op, bool w, Reg r, uint8_t count) {
  Bytes o;
  rex(o, w, RAX, r);
  o.u8(0xC1);
  modrmReg(o, static_cast<Reg>(op), r);
  o.u8(count);
  EMIT(o);
}

void X64Emitter::test(bool w, Reg a, Reg b) {
  Bytes o;
  rex(o, w, b, a);
  o.u8(0x85);
  modrmReg(o, b, a);
  EMIT(o);
}

void X64Emitter::testImm(bool w, Reg r, int32_t imm) {
  Bytes o;
  rex(o, w, RAX, r);
  o.u8(0xF7);
  modrmReg(o, RAX, r);  // /0
  o.u32(static_cast<uint32_t>(imm));
  EMIT(o);
}

// Writes just the low byte of r; the other bits keep their old value until something such as
// movzxByte clears them.
void X64Emitter::setcc(Cond cc, Reg r) {
  Bytes o;
  rex(o, false, RAX, r, r >= 4);
  o.u8(0x0F);
  o.u8(static_cast<uint8_t>(0x90 + cc));
  modrmReg(o, RAX, r);
  EMIT(o);
}

void X64Emitter::movzxByte(Reg dst, Reg src) {
  Bytes o;
  rex(o, false, dst, src, src >= 4);
  o.u8(0x0F);
  o.u8(0xB6);
  modrmReg(o, dst, src);
  EMIT(o);
}

// With w false the upper half of dst is cleared even when the condition does not hold.
void X64Emitter::cmovcc(Cond cc, bool w, Reg dst, Reg src) {
  Bytes o;
  rex(o, w, dst, src);
  o.u8(0x0F);
  o.u8(static_cast<uint8_t>(0x40 + cc));
  modrmReg(o, dst, src);
  EMIT(o);
}

void X64Emitter::load(bool w, Reg dst, Reg base, int32_t disp) {
  Bytes o;
  rex(o, w, dst, base);
  o.u8(0x8B);
  modrmMem(o, dst, base, disp);
  EMIT(o);
}

void X64Emitter::loadByte(Reg dst, Reg base, int32_t disp) {
  Bytes o;
  rex(o, false, dst, base);
  o.u8(0x0F);
  o.u8(0xB6);
  modrmMem(o, dst, base, disp);
  EMIT(o);
}

void X64Emitter::store(bool w, Reg src, Reg base, int32_t disp) {
  Bytes o;
  rex(o, w, src, base);
  o.u8(0x89);
  modrmMem(o, src, base, disp);
  EMIT(o);
}

void X64Emitter::storeImm(bool w, Reg base, int32_t disp, int32_t imm) {
  Bytes o;
  rex(o, w, RAX, base);
  o.u8(0xC7);
  modrmMem(o, RAX, base, disp);
  o.u32(static_cast<uint32_t>(imm));
  EMIT(o);
}

void X64Emitter::lea(Reg dst, Reg base, int32_t disp) {
  Bytes o;
  rex(o, true, dst, base);
  o.u8(0x8D);
  modrmMem(o, dst, base, disp);
  EMIT(o);
}

void X64Emitter::movsxd(Reg dst, Reg src) {
  Bytes o;
  rex(o, true, dst, src);
  o.u8(0x63);
  modrmReg(o, dst, src);
  EMIT(o);
}

void X64Emitter::movsdRR(Reg dst, Reg src) {
  // MOVAPD: copies the whole register, so it does not depend on dst.
  Bytes o;
  sseRR(o, 0x66, false, 0x28, dst, src);
  EMIT(o);
}

void X64Emitter::movsdLoad(Reg dst, Reg base, int32_t disp) {
  Bytes o;
  o.u8(0xF2);
  rex(o, false, dst, base);
  o.u8(0x0F);
  o.u8(0x10);
  modrmMem(o, dst, base, disp);
  EMIT(o);
}

void X64Emitter::movsdRip(Reg dst, const uint8_t* target) {
  Bytes o;
  o.u8(0xF2);
  rex(o, false, dst, RAX);
  o.u8(0x0F);
  o.u8(0x10);
  o.u8(static_cast<uint8_t>((low(dst) << 3) | 5));  // mod 00, rm 101: RIP + disp32
  o.u32(0);
  // The displacement counts from the end of the instruction, known only
  // once its place (perhaps on a fresh page) is.
  uint8_t* at = reserve(o.n);
  int32_t disp = static_cast<int32_t>(target - (at + o.n));
  std::memcpy(o.b + o.n - 4, &disp, 4);
  std::memcpy(at, o.b, o.n);
}

void X64Emitter::movsdStore(Reg src, Reg base, int32_t disp) {
  Bytes o;
  o.u8(0xF2);
  rex(o, false, src, base);
  o.u8(0x0F);
  o.u8(0x11);
  modrmMem(o, src, base, disp);
  EMIT(o);
}

void X64Emitter::sse(SseOp op, Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0xF2, false, static_cast<uint8_t>(op), dst, src);
  EMIT(o);
}

void X64Emitter::ucomisd(Reg a, Reg b) {
  Bytes o;
  sseRR(o, 0x66, false, 0x2E, a, b);
  EMIT(o);
}

void X64Emitter::xorpd(Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0x66, false, 0x57, dst, src);
  EMIT(o);
}

// w selects the size of the integer source. The upper half of dst is kept, so the instruction
// depends on what dst held before.
void X64Emitter::cvtsi2sd(bool w, Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0xF2, w, 0x2A, dst, src);
  EMIT(o);
}

void X64Emitter::movqToXmm(Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0x66, true, 0x6E, dst, src);
  EMIT(o);
}

void X64Emitter::movqFromXmm(Reg dst, Reg src) {
  Bytes o;
  // Opcode 7E has the XMM register in the reg field even though it is the source, so the operands
  // are swapped compared with movqToXmm.
  sseRR(o, 0x66, true, 0x7E, src, dst);
  EMIT(o);
}

void X64Emitter::movdToXmm(Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0x66, false, 0x6E, dst, src);
  EMIT(o);
}

void X64Emitter::punpckldq(Reg dst, Reg src) {
  Bytes o;
  sseRR(o, 0x66, false, 0x62, dst, src);
  EMIT(o);
}

uint8_t* X64Emitter::jmp(const uint8_t* target) {
  uint8_t* p = reserve(5);
  p[0] = 0xE9;
  // With a null target the displacement is left unwritten, and the caller has to fill it through
  // patchRel32 using the returned pointer. The long form is used even for near targets, so any
  // later target in range fits.
  if (target) patchRel32(p + 1, target);
  return p + 1;
}

uint8_t* X64Emitter::jcc(Cond cc, const uint8_t* target) {
  uint8_t* p = reserve(6);
  p[0] = 0x0F;
  p[1] = static_cast<uint8_t>(0x80 + cc);
  if (target) patchRel32(p + 2, target);
  return p + 2;
}

void X64Emitter::callReg(Reg r) {
  Bytes o;
  rex(o, false, RAX, r);
  o.u8(0xFF);
  modrmReg(o, static_cast<Reg>(2), r);
  EMIT(o);
}

void X64Emitter::call(const void* target) {
  // The distance is judged from the cursor with a margin for a page change;
  // the exact displacement is computed once the bytes have their place.
  int64_t approx = static_cast<const uint8_t*>(target) - cursor_;
  // 16 MiB are held back at both ends of the rel32 range, because reserve may place the call on
  // another page than cursor_ points to.
  constexpr int64_t kMargin = int64_t{1} << 24;
  if (!failed_ && approx > INT32_MIN + kMargin && approx < INT32_MAX - kMargin) {
    uint8_t* p = reserve(5);
    p[0] = 0xE8;
    patchRel32(p + 1, static_cast<const uint8_t*>(target));
    return;
  }
  // Emitted in reverse: at run time the MOV loads R11 and then the CALL goes through it. R11 is
  // overwritten, so it must hold no live value here.
  callReg(R11);
  movRI(R11, reinterpret_cast<uintptr_t>(target));
}

void X64Emitter::push(Reg r) {
  Bytes o;
  // PUSH defaults to 64-bit operands, so w stays false and REX appears just for R8 to R15.
  rex(o, false, RAX, r);
  o.u8(static_cast<uint8_t>(0x50 + low(r)));
  EMIT(o);
}

void X64Emitter::leave() {
  uint8_t b = 0xC9;
  put(&b, 1);
}

void X64Emitter::ret() {
  uint8_t b = 0xC3;
  put(&b, 1);
}

void X64Emitter::subRspImm(int32_t imm) { aluImm(AluOp::Sub, true, RSP, imm); }
void X64Emitter::addRspImm(int32_t imm) { aluImm(AluOp::Add, true, RSP, imm); }
void X64Emitter::movRbpRsp() { movRR(true, RBP, RSP); }

#undef EMIT

}  // namespace korvex
