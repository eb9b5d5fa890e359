/*
 * Walks the bytecode along its control flow, tracking operand and scope stack depths to find their
 * maxima and the highest register named. A worklist holds the offsets to walk from; `reach` merges
 * the depths arriving at a target into its state and queues the target when it is new or a depth
 * has grown. Each walk runs straight on until its block ends, decoding fails or it joins an offset
 * already reached. Problems are noted rather than thrown, so the remaining walks still add to the
 * limits.
 */
#include "format/CodeAnalysis.h"

#include "format/ByteReader.h"
#include "format/InstructionDecoder.h"

#include <algorithm>
#include <string>
#include <vector>

namespace korvex::kvb {

namespace {

struct State {
    int64_t stack = -1; // -1: not reached yet
    int64_t scope = 0;
};

// The short forms carry the register in the opcode itself: GET_LOCAL_3 gives 3 + 1 = 4. This needs
// each group of four opcodes to be consecutive. Other instructions give their highest Register
// operand plus 1, or 0 when they have none.
uint32_t registerLimit(const DecodedInstruction& insn) {
    auto op = static_cast<int>(insn.opcode);
    auto getBase = static_cast<int>(Opcode::GET_LOCAL_0);
    auto setBase = static_cast<int>(Opcode::SET_LOCAL_0);
    if (op >= getBase && op <= static_cast<int>(Opcode::GET_LOCAL_3))
        return static_cast<uint32_t>(op - getBase + 1);
    if (op >= setBase && op <= static_cast<int>(Opcode::SET_LOCAL_3))
        return static_cast<uint32_t>(op - setBase + 1);
    uint32_t limit = 0;
    OperandLayout layout = insn.info->operands();
    for (int i = 0; i < layout.count; ++i)
        if (layout.kinds[static_cast<size_t>(i)] == OperandKind::Register)
            limit = std::max(limit, insn.operands[static_cast<size_t>(i)] + 1);
    return limit;
}

} // namespace

CodeLimits analyzeCode(std::span<const uint8_t> code, std::span<const ExceptionRecord> handlers,
                       const std::function<int(uint32_t)>& runtimeParts) {
    CodeLimits limits;
    auto problem = [&](std::string text) {
        if (limits.problem.empty()) limits.problem = std::move(text);
    };
    std::vector<State> states(code.size());
    std::vector<size_t> work;
    auto reach = [&](int64_t target, int64_t stack, int64_t scope, size_t from) {
        if (target < 0 || static_cast<uint64_t>(target) >= code.size()) {
            problem("branch at " + std::to_string(from) + " leaves the code");
            return;
        }
        State& s = states[static_cast<size_t>(target)];
        if (s.stack < 0) {
            s = {stack, scope};
            work.push_back(static_cast<size_t>(target));
            return;
        }
        // With depths 1 and 2 stored, arriving depths 3 and 0 leave 3 and 2, and the target is
        // walked again.
        if (s.stack != stack || s.scope != scope) {
            problem("paths meet at " + std::to_string(target) + " with different stack or scope depths");
            // Keep the larger depths so the limits stay upper bounds; re-walk
            // only when a depth grows, which a finite walk bounds below.
            if (stack > s.stack || scope > s.scope) {
                s = {std::max(s.stack, stack), std::max(s.scope, scope)};
                work.push_back(static_cast<size_t>(target));
            }
        }
    };

    if (!code.empty()) reach(0, 0, 0, 0);
    for (const ExceptionRecord& h : handlers)
        reach(h.target, 1, 0, h.target);

    // A body that keeps growing its stack around a loop would never settle;
    // bound the walk (each offset can be walked a few times).
    size_t budget = code.size() * 8 + 64;
    // An offset is queued again only after a mismatch was reported, and first visits number at
    // most code.size(), so the budget cannot run out with `problem` still empty.
    while (!work.empty() && budget-- > 0) {
        size_t pos = work.back();
        work.pop_back();
        int64_t stack = states[pos].stack;
        int64_t scope = states[pos].scope;
        // Each walk gets its own reader, since a decode error from an earlier walk would stick.
        ByteReader reader(code);
        reader.seek(pos);
        while (true) {
            limits.maxStack = static_cast<uint32_t>(std::max<int64_t>(limits.maxStack, stack));
            limits.maxScope = static_cast<uint32_t>(std::max<int64_t>(limits.maxScope, scope));
            DecodedInstruction insn;
            if (!decodeInstruction(reader, insn)) {
                problem(reader.error().describe());
                break;
            }
            const InstructionInfo& info = *insn.info;
            limits.registersUsed = std::max(limits.registersUsed, registerLimit(insn));
            bool named = info.operandCount > 0 && info.operands().kinds[0] == OperandKind::Multiname;
            int64_t pops = stackPops(insn, named && runtimeParts ? runtimeParts(insn.operands[0]) : 0);
            // After an underflow the depth restarts at 0 so that the walk can go on.
            if (stack < pops) {
                problem("stack underflow at " + std::to_string(insn.offset));
                stack = 0;
            } else {
                stack -= pops;
            }
            stack += info.pushes;
            limits.maxStack = static_cast<uint32_t>(std::max<int64_t>(limits.maxStack, stack));
            scope += info.scopeDelta;
            if (scope < 0) {
                problem("scope stack underflow at " + std::to_string(insn.offset));
                scope = 0;
            }
            limits.maxScope = static_cast<uint32_t>(std::max<int64_t>(limits.maxScope, scope));

            if (info.flow == Flow::Branch || info.flow == Flow::Jump)
                reach(insn.branchTarget(), stack, scope, insn.offset);
            // A case count of 2 makes caseTargets() 3, so i runs from 0 to 3: the default and
            // three cases.
            if (info.flow == Flow::Switch)
                for (uint64_t i = 0; i <= insn.caseTargets(); ++i)
                    reach(switchTarget(code, insn, i), stack, scope, insn.offset);
            if (info.endsBlock()) break;
            size_t next = insn.offset + insn.length;
            if (next >= code.size()) {
                problem("code falls off its end at " + std::to_string(insn.offset));
                break;
            }
            // Falling into an offset already reached is a join: `reach` compares the depths and
            // queues it again if they grew, so this walk can stop here.
            if (states[next].stack >= 0) {
                reach(static_cast<int64_t>(next), stack, scope, insn.offset);
                break;
            }
            // Marked without queuing, because this loop walks it next.
            states[next] = {stack, scope};
        }
    }
    return limits;
}

} // namespace korvex::kvb
