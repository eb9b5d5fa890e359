/*
 * Turns the trait lists of bytecode units into resolved types: slot offsets, method ids, name
 * bindings, an initialiser for slot defaults, override and interface checks, a pointer map and
 * interface dispatch entries. TypeDescriptor::resolve drives the work, base type first, and hands
 * the trait walk to a TypeResolver, whose build yields a BindingLayout. The descriptor refers to
 * that layout weakly, so layout() may run an unchecked resolver over the same bytes later and has
 * to arrive at the same ids and offsets. A subtype keeps the slot indices and method ids of its
 * base and counts on from them, which lets one index name the same member along the whole chain.
 * Name lookups start at a type's own table and climb the bases.
 */
#include "objects/TypeDescriptor.h"

#include "format/ByteReader.h"
#include "memory/Collector.h"
#include "memory/WeakRef.h"
#include "memory/WriteBarrier.h"
#include "objects/Binding.h"
#include "objects/BindingLayout.h"
#include "objects/BytecodeUnit.h"
#include "objects/DefaultValues.h"
#include "objects/MethodDescriptor.h"
#include "objects/NameQuery.h"
#include "objects/Namespace.h"
#include "objects/ObjectRuntime.h"
#include "objects/ScriptInstance.h"
#include "objects/TraitRecord.h"
#include "objects/TypeNames.h"
#include "objects/UnitBuffer.h"
#include "values/String.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace korvex {

namespace {

// The instructions buildInitializer strings together: load local 0, push one value, set a slot,
// and at the end return or jump on into another method's code.
constexpr uint8_t kGetLocal0 = 0xD0;
constexpr uint8_t kPushNull = 0x20;
constexpr uint8_t kPushUndefined = 0x21;
constexpr uint8_t kPushTrue = 0x26;
constexpr uint8_t kPushFalse = 0x27;
constexpr uint8_t kPushNaN = 0x28;
constexpr uint8_t kPushString = 0x2C;
constexpr uint8_t kPushInt = 0x2D;
constexpr uint8_t kPushUint = 0x2E;
constexpr uint8_t kPushDouble = 0x2F;
constexpr uint8_t kPushNamespace = 0x31;
constexpr uint8_t kReturnVoid = 0x47;
constexpr uint8_t kSetSlot = 0x6D;
constexpr uint8_t kAbsJump = 0xEE;

// Writes seven bits per byte, lowest first, with the top bit set while more bytes follow: 300
// becomes 0xAC 0x02. The test sits at the end of the loop so that zero still produces one byte.
void writeVu32(std::vector<uint8_t>& out, uint32_t value) {
    do {
        uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value) byte |= 0x80;
        out.push_back(byte);
    } while (value);
}

// A null name becomes "*", which lets error messages be put together for types and traits that
// have no name.
std::string nameText(const String* name) {
    return name ? name->toUtf8String() : std::string("*");
}

} // namespace

// One slot trait of the list being processed, kept for the initialiser.
struct NewSlot {
    uint32_t index; // 1-based slot index
    // Kept whole because buildInitializer later needs the default's index and kind, which the
    // layout does not record.
    TraitRecord trait;
    // Null when the slot is untyped; layOutSlots and buildInitializer both branch on that.
    TypeDescriptor* type;
};

// Builds a type's BindingLayout from its trait list. With `check` every rule
// is enforced and the first violation returned; without it (a rebuild of a
// layout the collector dropped) the same bytes are known to be good.
class TypeResolver {
public:
    TypeResolver(TypeDescriptor* type, bool check) : m_type(type), m_check(check) {}

    LoadStatus build(BindingLayout** out);
    // In trait order, which layOutSlots turns into offsets. Complete once build has succeeded,
    // like the other accessors here.
    const std::vector<NewSlot>& newSlots() const { return m_newSlots; }
    const std::vector<TypeDescriptor*>& interfaces() const { return m_interfaces; }
    uint32_t slotAreaStart() const { return m_slotAreaStart; }
    uint32_t slotAreaEnd() const { return m_slotAreaEnd; }

private:
    // Puts the type's name in front of the message, so callers pass just the reason.
    LoadStatus fail(int code, const std::string& what) {
        return LoadStatus::verifyError(code, nameText(m_type->name()) + ": " + what);
    }
    LoadStatus collectInterfaces();
    LoadStatus processTraits(BindingLayout* layout);
    LoadStatus processMethod(BindingLayout* layout, const TraitRecord& trait, String* name, Namespace* ns);
    LoadStatus processSlot(BindingLayout* layout, const TraitRecord& trait, String* name, Namespace* ns,
                           uint32_t slotTraits, bool compatibleIds);
    LoadStatus overrideCheck(BindingValue inherited, TraitKind kind, bool isOverride);
    void layOutSlots(BindingLayout* layout);
    void enterPublicImplementations(BindingLayout* layout);
    BindingValue inheritedBinding(String* name, Namespace* ns);
    // The own binding of (name, ns), not counting the copies of the base's
    // protected members (those are inherited, and may be overridden).
    BindingValue ownBinding(BindingLayout* layout, String* name, Namespace* ns);

    TypeDescriptor* m_type;
    bool m_check;
    // Set by build before anything else reads it; null means there is no base.
    BindingLayout* m_baseLayout = nullptr;
    std::vector<TypeDescriptor*> m_interfaces; // direct base first, then interfaces
    std::vector<NewSlot> m_newSlots;
    // Entry i stands for slot index i + 1. The base's slots are marked as taken from the start.
    std::vector<bool> m_slotUsed;
    // The highest slot index taken so far, base included. It can run ahead of the number of slots
    // seen, since a trait may declare its own id.
    uint32_t m_slotCount = 0;
    // The next free method id, starting at the base's method count.
    uint32_t m_methodCount = 0;
    uint32_t m_baseSlots = 0;
    // Byte offsets within an instance between which the slots added by this type lie. Inherited
    // slots are outside this range.
    uint32_t m_slotAreaStart = 0;
    uint32_t m_slotAreaEnd = 0;
};

// Gathers the base, the interfaces the base has, those named in this type's record and the ones
// those name in turn. Duplicates may pile up on the way and are removed in one go at the end.
LoadStatus TypeResolver::collectInterfaces() {
    TypeDescriptor* base = m_type->base();
    if (base) {
        m_interfaces.push_back(base);
        if (m_baseLayout) {
            // The table is walked by capacity, so entries can be empty. It also holds the base's
            // own base, because build adds the whole list to the layout; the isInterface test
            // keeps that one out.
            for (uint32_t i = 0; i < m_baseLayout->interfaceCapacity(); ++i) {
                TypeDescriptor* t = m_baseLayout->interfaceAt(i);
                if (t && t->isInterface()) m_interfaces.push_back(t);
            }
        }
    }
    // Position 0 means there is no record to read. For other kinds of type the interfaces that
    // came from the base are the full list, apart from sorting, which that list does not need
    // here.
    uint32_t record = m_type->recordPosition();
    if (record == 0 || (m_type->kind() != TypeKind::Instance && m_type->kind() != TypeKind::Specialized))
        return LoadStatus::success();
    BytecodeUnit* unit = m_type->unit();
    kvb::ByteReader reader(unit->bytes(), record, unit->bytes().size());
    reader.readU30(); // name
    reader.readU30(); // base
    uint8_t flags = reader.readU8();
    // With bit 0x08 set, one more number stands before the count. Left unread, it would be taken
    // for the number of interfaces.
    if (flags & 0x08) reader.readU30();
    uint32_t count = reader.readU30();
    for (uint32_t i = 0; i < count && reader.ok(); ++i) {
        uint32_t nameIndex = reader.readU30();
        TypeDescriptor* iface = nullptr;
        LoadStatus status = resolveTypeName(*unit, nameIndex, TypeUse::Other, &iface);
        if (!status.ok()) {
            // A checked run stops at the first bad name; a rebuild passes over it and goes on with
            // the rest.
            if (m_check) return status;
            continue;
        }
        if (!iface || !iface->isInterface()) {
            if (m_check)
                return LoadStatus::verifyError(1111,
                                               nameText(m_type->name()) + " implements a non-interface");
            continue;
        }
        // The interface's own table, read just below, has to be complete. This call also catches
        // cycles: an interface that leads back to the type being resolved meets its m_resolving
        // flag and gets the error from resolve().
        if (m_check) KORVEX_TRY(iface->resolve());
        m_interfaces.push_back(iface);
        // The interfaces that interface names, recursively (its table has them).
        if (BindingLayout* ifaceLayout = iface->layout()) {
            for (uint32_t k = 0; k < ifaceLayout->interfaceCapacity(); ++k) {
                TypeDescriptor* t = ifaceLayout->interfaceAt(k);
                if (t && t->isInterface()) m_interfaces.push_back(t);
            }
        }
    }
    // The base must stay at index 0, so sorting starts behind it when there is one. The order is
    // by address, which serves to bring equal pointers together for unique and has no other
    // meaning; it can differ from run to run.
    std::sort(m_interfaces.begin() + (base ? 1 : 0), m_interfaces.end());
    m_interfaces.erase(std::unique(m_interfaces.begin() + (base ? 1 : 0), m_interfaces.end()),
                       m_interfaces.end());
    return LoadStatus::success();
}

// Searches the whole base chain for what this type would inherit under the name. An ambiguous
// result is turned into 0, so callers treat it like a name that is not there.
BindingValue TypeResolver::inheritedBinding(String* name, Namespace* ns) {
    TypeDescriptor* base = m_type->base();
    if (!base) return 0;
    // A protected name is looked up under the base's protected namespace.
    if (ns && ns == m_type->protectedNamespace() && base->protectedNamespace())
        ns = base->protectedNamespace();
    BindingValue value = base->findBinding(name, ns);
    return value == BindingTable::kAmbiguous ? 0 : value;
}

// build copies the base's protected entries into this table before any trait is read. A hit that
// equals the inherited binding is taken for such a copy and reported as absent, which lets an
// override of a protected method go on to the inherited lookup and take over its id.
BindingValue TypeResolver::ownBinding(BindingLayout* layout, String* name, Namespace* ns) {
    BindingValue own = layout->table().get(name, ns);
    if (own != 0 && ns && ns == m_type->protectedNamespace() && own == inheritedBinding(name, ns)) return 0;
    return own;
}

// Decides from the inherited binding whether the new trait may stand there and whether it must
// carry the override attribute. With an inherited getter, a new getter needs the attribute, a new
// setter must not have it, and a method is refused. Inherited variables and constants cannot be
// replaced at all.
LoadStatus TypeResolver::overrideCheck(BindingValue inherited, TraitKind kind, bool isOverride) {
    bool allowed = false;
    bool required = false;
    switch (bindingKind(inherited)) {
    case BindingKind::None:
        allowed = true;
        required = false;
        break;
    case BindingKind::Method:
        allowed = kind == TraitKind::Method;
        required = true;
        break;
    case BindingKind::Variable:
    case BindingKind::Constant:
        allowed = false;
        break;
    case BindingKind::Getter:
        allowed = kind != TraitKind::Method;
        required = kind == TraitKind::Getter;
        break;
    case BindingKind::Setter:
        allowed = kind != TraitKind::Method;
        required = kind == TraitKind::Setter;
        break;
    // Both halves exist already, so either accessor replaces one and must say so.
    case BindingKind::GetterSetter:
        allowed = kind != TraitKind::Method;
        required = true;
        break;
    }
    if (!allowed) return fail(1053, "illegal override");
    // The attribute has to match in both directions: a missing one and a needless one are both
    // errors.
    if (required != isOverride)
        return fail(1053, required ? "override without the override attribute" : "override of nothing");
    return LoadStatus::success();
}

// Gives a method or accessor its id, then stores the method in the layout and the binding in the
// table. An accessor takes two neighbouring ids, the getter at id and the setter at id + 1, even
// when one half is declared. The spare id lets this type or a subtype add the other half later
// without moving other ids.
LoadStatus TypeResolver::processMethod(BindingLayout* layout, const TraitRecord& trait, String* name,
                                       Namespace* ns) {
    Collector& gc = m_type->runtime().collector();
    BytecodeUnit* unit = m_type->unit();
    MethodDescriptor* method = unit->method(trait.index);
    // resolveOnce finds the methods whose signatures it must resolve by their declaring type, so a
    // method listed under a foreign type would be missed there.
    if (m_check && method->declaringType() != m_type)
        return fail(1107, "method " + std::to_string(trait.index) + " is declared by another type");
    BindingTable& table = layout->table();
    BindingValue own = ownBinding(layout, name, ns);
    if (trait.kind == TraitKind::Method) {
        if (own != 0 && m_check) return fail(1107, "name " + nameText(name) + " is bound twice");
        BindingValue inherited = inheritedBinding(name, ns);
        if (m_check) KORVEX_TRY(overrideCheck(inherited, trait.kind, trait.isOverride()));
        // An override takes over the inherited id, so a call by id on a subtype instance lands on
        // the new method. Over a base with 5 method ids, an override of id 2 stays 2, while a new
        // method gets 5 and the count becomes 6.
        uint32_t id = bindingKind(inherited) == BindingKind::Method ? bindingId(inherited) : m_methodCount++;
        layout->setMethod(id, method);
        table.add(gc, name, ns, makeBinding(BindingKind::Method, id));
        return LoadStatus::success();
    }
    // Getters and setters: merge with a binding of this type, else with an
    // inherited one (checked), else take two new ids.
    bool isGetter = trait.kind == TraitKind::Getter;
    BindingValue existing = own;
    if (existing != 0) {
        if (m_check && !isAccessorBinding(existing))
            return fail(1107, "accessor " + nameText(name) + " over a non-accessor");
        BindingKind kind = bindingKind(existing);
        // The other half may already be bound by this type, but the same half may not: a getter
        // followed by a setter is fine, two getters are not.
        if (m_check && (kind == BindingKind::GetterSetter ||
                        (isGetter ? kind == BindingKind::Getter : kind == BindingKind::Setter)))
            return fail(1107, "name " + nameText(name) + " is bound twice");
    } else {
        existing = inheritedBinding(name, ns);
        if (m_check) KORVEX_TRY(overrideCheck(existing, trait.kind, trait.isOverride()));
        if (existing != 0 && !isAccessorBinding(existing)) existing = 0;
    }
    uint32_t id;
    BindingKind kind;
    if (existing != 0) {
        // The half that was missing turns the binding into a pair; an override of a half that is
        // there keeps the old kind. A setter added to an inherited getter at id 4 gives a
        // GetterSetter binding at 4, with the setter stored at 5.
        id = bindingId(existing);
        BindingKind old = bindingKind(existing);
        kind =
            old == (isGetter ? BindingKind::Setter : BindingKind::Getter) ? BindingKind::GetterSetter : old;
    } else {
        id = m_methodCount;
        // Both ids are reserved now, whichever half this trait declares.
        m_methodCount += 2;
        kind = isGetter ? BindingKind::Getter : BindingKind::Setter;
    }
    layout->setMethod(isGetter ? id : id + 1, method);
    table.add(gc, name, ns, makeBinding(kind, id));
    return LoadStatus::success();
}

// Picks the slot's index, resolves its type and notes it in m_newSlots. The offset is left to
// layOutSlots, which runs after the whole trait list has been read. Indices are 1-based here and
// 0-based in bindings and layouts.
LoadStatus TypeResolver::processSlot(BindingLayout* layout, const TraitRecord& trait, String* name,
                                     Namespace* ns, uint32_t slotTraits, bool compatibleIds) {
    Collector& gc = m_type->runtime().collector();
    BindingTable& table = layout->table();
    if (m_check && m_type->isInterface()) return fail(1057, "an interface declares slot " + nameText(name));
    if (m_check && ownBinding(layout, name, ns) != 0)
        return fail(1107, "name " + nameText(name) + " is bound twice");
    uint32_t index;
    // A declared id is honoured when it can be compared with the base's slots; otherwise the slot
    // goes behind the highest index taken so far. With 3 base slots and 2 slot traits the ids 4
    // and 5 are accepted, 3 is inside the base and 6 is too high.
    if (trait.id != 0 && compatibleIds) {
        if (m_check && trait.id <= m_baseSlots)
            return fail(1053, "slot id " + std::to_string(trait.id) + " inside the base's slots");
        if (m_check && trait.id > m_baseSlots + slotTraits)
            return fail(1107, "slot id " + std::to_string(trait.id) + " above the slot count");
        index = trait.id;
    } else {
        index = std::max(m_slotCount, m_baseSlots) + 1;
    }
    if (index > m_slotUsed.size()) m_slotUsed.resize(index, false);
    // Declared and assigned indices can clash. Without base slots, a trait with id 0 is given
    // index 1, and a later trait that declares id 1 fails here.
    if (m_slotUsed[index - 1]) {
        if (m_check) return fail(1107, "slot id " + std::to_string(index) + " is used twice");
        return LoadStatus::success();
    }
    m_slotUsed[index - 1] = true;
    m_slotCount = std::max(m_slotCount, index);

    TypeDescriptor* slotType = nullptr;
    // A class trait names its type by an index into the unit's classes, so there is no type name
    // to resolve.
    if (trait.kind == TraitKind::Class) {
        slotType = m_type->unit()->classType(trait.index);
    } else {
        LoadStatus status = resolveTypeName(*m_type->unit(), trait.typeName, TypeUse::Other, &slotType);
        if (!status.ok() && m_check) return status;
    }
    m_newSlots.push_back({index, trait, slotType});
    // Whatever is not a plain slot trait, class traits included, is bound as a constant.
    BindingKind kind = trait.kind == TraitKind::Slot ? BindingKind::Variable : BindingKind::Constant;
    table.add(gc, name, ns, makeBinding(kind, index - 1));
    return LoadStatus::success();
}

// Places the new slots in trait order: 8-byte kinds on multiples of 8, the others in 4 bytes. From
// a start of 20, an 8-byte slot leaves a hole at 20 and goes to 24, the next 4-byte slot fills 20,
// another goes to 32, and the area ends at 36. A rebuild must see the slots in the same order, or
// the offsets would no longer fit existing objects.
void TypeResolver::layOutSlots(BindingLayout* layout) {
    uint32_t offset = m_slotAreaStart;
    uint32_t gap = 0; // a free 4-byte hole left by 8-byte alignment, or 0
    for (const NewSlot& slot : m_newSlots) {
        bool untyped = slot.type == nullptr;
        SlotKind kind = slotKindForType(untyped ? BuiltinType::NoBuiltin : slot.type->builtin(), untyped);
        uint32_t at;
        if (slotSize(kind) == 8) {
            // This relies on offsets being multiples of 4, so that one step of 4 is enough. While
            // a hole is open the next 4-byte slot goes into it, which keeps offset on a multiple
            // of 8, so one remembered hole suffices. A hole is not at a multiple of 8 and hence
            // not at 0, which frees 0 to mean none.
            if (offset % 8 != 0) {
                if (gap == 0) gap = offset;
                offset += 4;
            }
            at = offset;
            offset += 8;
        } else if (gap != 0) {
            at = gap;
            gap = 0;
        } else {
            at = offset;
            offset += 4;
        }
        layout->setSlot(slot.index - 1, slot.type, makeSlotWord(at, kind));
    }
    m_slotAreaEnd = (offset + 3) & ~3u;
}

// Binds the names of each interface to the public members that implement them, under the
// interface's own namespace. A later lookup with the interface's name and namespace then finds the
// member directly. Names without a public member are passed over here; checkInterfaces is what
// reports them.
void TypeResolver::enterPublicImplementations(BindingLayout* layout) {
    if (m_type->isInterface()) return;
    Collector& gc = m_type->runtime().collector();
    Namespace* publicNs = m_type->runtime().publicNs();
    for (TypeDescriptor* iface : m_interfaces) {
        if (!iface->isInterface()) continue;
        BindingLayout* ifaceLayout = iface->layout();
        if (!ifaceLayout) continue;
        const BindingTable& ifaceTable = ifaceLayout->table();
        // Index 0 both starts the walk and signals its end.
        for (uint32_t i = ifaceTable.nextIndex(0); i != 0; i = ifaceTable.nextIndex(i)) {
            String* name = ifaceTable.nameAt(i);
            Namespace* ns = ifaceTable.namespaceAt(i);
            // A pair that is already bound wins over the public member. An inherited method
            // binding stays right even if this type overrides the method, because the override
            // keeps its id.
            if (layout->table().get(name, ns) != 0 || inheritedBinding(name, ns) != 0) continue;
            BindingValue found = layout->table().get(name, publicNs);
            if (found == 0) found = inheritedBinding(name, publicNs);
            if (found != 0) layout->table().add(gc, name, ns, found);
        }
    }
}

// Reads the trait list twice, because the upper limit for declared slot ids depends on the number
// of slot traits and must be known before the first slot is handled.
LoadStatus TypeResolver::processTraits(BindingLayout* layout) {
    BytecodeUnit* unit = m_type->unit();
    if (m_type->kind() == TypeKind::CatchScope) {
        // One slot: the handler's variable, of the handler's type.
        if (m_type->m_catchVariable == 0) return LoadStatus::success();
        TraitRecord trait;
        trait.name = m_type->m_catchVariable;
        trait.kind = TraitKind::Slot;
        trait.typeName = m_type->m_catchType;
        // This index was handed over when the type was created and has not been checked since, so
        // it is tested before the name pool is read.
        if (trait.name >= unit->poolCount(BytecodeUnit::Pool::Name))
            return fail(1032, "catch variable " + std::to_string(trait.name) + " out of range");
        NameQuery query = unit->name(trait.name);
        if (!query.name() || !query.singleNamespace())
            return fail(1033, "catch variable " + std::to_string(trait.name) + " is not a qualified name");
        // With compatibleIds false the slot takes the next index. That is 1, as
        // createCatchScopeType passes no base.
        return processSlot(layout, trait, query.name(), query.singleNamespace(), 1, false);
    }
    if (m_type->traitsPosition() == 0) return LoadStatus::success();
    kvb::ByteReader reader(unit->bytes(), m_type->traitsPosition(), unit->bytes().size());
    uint32_t count = reader.readU30();
    // First pass: how many slot traits (bounds the declared slot ids).
    uint32_t slotTraits = 0;
    size_t start = reader.position();
    for (uint32_t i = 0; i < count; ++i) {
        TraitRecord trait;
        // This pass has read the full list successfully before the second one starts, which is why
        // the second does not test the result of readTrait again.
        if (!readTrait(reader, trait)) return fail(1107, "corrupt trait list");
        if (trait.isSlotLike()) ++slotTraits;
    }
    // Declared slot ids count only when every base with slots comes from
    // this unit.
    bool compatibleIds = true;
    // An id written in this unit cannot take account of the slots a base from another unit has,
    // and could land among them. Bases without slots do no harm wherever they come from.
    for (TypeDescriptor* b = m_type->base(); b; b = b->base()) {
        if (b->slotCount() != 0 && b->unit() != unit) {
            compatibleIds = false;
            break;
        }
    }
    // Back to the first trait, just behind the count.
    reader.seek(start);
    for (uint32_t i = 0; i < count; ++i) {
        TraitRecord trait;
        readTrait(reader, trait);
        NameQuery query = unit->name(trait.name);
        String* name = query.name();
        Namespace* ns = query.singleNamespace();
        // Traits that are neither method-like nor slot-like are read and passed over.
        if (trait.isMethodLike()) {
            KORVEX_TRY(processMethod(layout, trait, name, ns));
        } else if (trait.isSlotLike()) {
            KORVEX_TRY(processSlot(layout, trait, name, ns, slotTraits, compatibleIds));
        }
    }
    if (m_check) {
        // Distinct declared ids within the limit leave no hole by themselves; mixing them with id
        // 0 can. Over 3 base slots, traits with ids 4, 6 and 0 take 4, 6 and 7, and the missing 5
        // is reported here.
        for (uint32_t i = m_baseSlots; i < m_slotCount; ++i) {
            if (!m_slotUsed[i]) return fail(1107, "slot id " + std::to_string(i + 1) + " is never declared");
        }
    }
    return LoadStatus::success();
}

// Builds the layout in an order that matters. The base's layout comes first, as slot and method
// numbers count on from it. Inherited entries are copied before the traits, so that overrides
// replace them. Offsets wait for the full slot list, and the public implementations come last
// because they copy finished bindings. On failure the out parameter stays null.
LoadStatus TypeResolver::build(BindingLayout** out) {
    *out = nullptr;
    ObjectRuntime& runtime = m_type->runtime();
    Collector& gc = runtime.collector();
    TypeDescriptor* base = m_type->base();
    if (base) {
        m_baseLayout = base->layout();
        if (!m_baseLayout) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    }
    m_baseSlots = m_baseLayout ? m_baseLayout->slotCount() : 0;
    m_slotCount = m_baseSlots;
    m_methodCount = m_baseLayout ? m_baseLayout->methodCount() : 0;
    m_slotUsed.assign(m_baseSlots, true);
    KORVEX_TRY(collectInterfaces());

    // Upper bounds for the arrays: every trait a slot or two method ids.
    uint32_t traitCount = m_type->kind() == TypeKind::CatchScope ? 1 : 0;
    if (m_type->traitsPosition() != 0) {
        kvb::ByteReader reader(m_type->unit()->bytes(), m_type->traitsPosition(),
                               m_type->unit()->bytes().size());
        traitCount = reader.readU30();
    }
    // The trait count comes straight from the unit's bytes, so the sums are made in 64 bits and
    // compared before being cut down to 32.
    uint64_t slotCapacity = static_cast<uint64_t>(m_baseSlots) + traitCount;
    uint64_t methodCapacity = static_cast<uint64_t>(m_methodCount) + 2ull * traitCount;
    if (slotCapacity > UINT32_MAX / 2 || methodCapacity > UINT32_MAX / 2)
        return fail(1107, "too many traits");
    BindingLayout* layout = BindingLayout::create(
        gc, m_type, m_baseLayout, static_cast<uint32_t>(slotCapacity), static_cast<uint32_t>(methodCapacity),
        static_cast<uint32_t>(m_interfaces.size()));
    if (!layout) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    // Doubling cannot overflow: the test above has already limited twice the trait count to half
    // the 32-bit range.
    layout->table().initialize(gc, std::max<uint32_t>(8, traitCount * 2));
    for (TypeDescriptor* t : m_interfaces)
        layout->addInterface(t);

    // Inherited entries, shifted when this type's native part is larger.
    int64_t shift = 0;
    // If the base has 16 native bytes and this type has 24, the shift is 8 and an inherited slot
    // at offset 20 moves to 28. The arithmetic is signed because the difference can be negative.
    // Primitive-like types keep the base's offsets.
    if (base && !isPrimitiveLike(m_type->builtin()))
        shift = static_cast<int64_t>(m_type->nativeSize()) - static_cast<int64_t>(base->nativeSize());
    if (m_baseLayout) {
        for (uint32_t i = 0; i < m_baseSlots; ++i) {
            uint32_t word = m_baseLayout->slotWord(i);
            uint32_t offset = static_cast<uint32_t>(static_cast<int64_t>(slotOffset(word)) + shift);
            layout->setSlot(i, m_baseLayout->slotType(i), makeSlotWord(offset, slotKind(word)));
        }
        // Copied by id first; processMethod then overwrites the entries that this type overrides.
        for (uint32_t id = 0; id < m_baseLayout->methodCount(); ++id)
            layout->setMethod(id, m_baseLayout->method(id));
        // The base's protected members, re-entered under this type's
        // protected namespace.
        Namespace* baseProtected = base->protectedNamespace();
        Namespace* ownProtected = m_type->protectedNamespace();
        if (baseProtected && ownProtected) {
            const BindingTable& baseTable = m_baseLayout->table();
            // The base's table holds the copies made from its own base in the same way, so
            // protected members come down the chain one level at a time.
            for (uint32_t i = baseTable.nextIndex(0); i != 0; i = baseTable.nextIndex(i)) {
                if (baseTable.namespaceAt(i) == baseProtected)
                    layout->table().add(gc, baseTable.nameAt(i), ownProtected, baseTable.valueAt(i));
            }
        }
    }
    // Own slots start where the base's area ends, moved by the same shift as the inherited slots,
    // or right behind the native part when there is no base. The base's end is stored by
    // resolveOnce, which is one reason the base has to be resolved first.
    m_slotAreaStart = base ? static_cast<uint32_t>(static_cast<int64_t>(base->m_slotAreaEnd) + shift)
                           : m_type->nativeSize();
    KORVEX_TRY(processTraits(layout));
    layOutSlots(layout);
    layout->setCounts(m_slotCount, m_methodCount);
    // Counts the bytes added by this type, without the inherited slots.
    layout->setSlotBytes(m_slotAreaEnd - m_slotAreaStart);
    enterPublicImplementations(layout);
    *out = layout;
    return LoadStatus::success();
}

// ---- TypeDescriptor ----------------------------------------------------------------------------

TypeDescriptor::TypeDescriptor(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base,
                               uint32_t nativeSize, uint32_t traitsPosition, TypeKind kind)
    : m_runtime(&runtime), m_base(base), m_unit(unit), m_traitsPosition(traitsPosition),
      m_nativeSize(nativeSize), m_kind(kind), m_serial(nextStructureSerial()) {}

// Allocates the descriptor zeroed on the collected heap and does not read any traits yet; that
// waits for resolve(). The factories below test the result for null.
TypeDescriptor* TypeDescriptor::create(ObjectRuntime& runtime, BytecodeUnit* unit, TypeDescriptor* base,
                                       uint32_t nativeSize, uint32_t traitsPosition, TypeKind kind) {
    return runtime.collector().alloc<TypeDescriptor>(kAllocPointers | kAllocZero, runtime, unit, base,
                                                     nativeSize, traitsPosition, kind);
}

// Before resolution this just records the size. Afterwards the slot area moves along: growing from
// 16 to 24 turns an area of 16 to 28 into 24 to 36. The new area and size must be in place before
// computeInstanceSize, which reads both.
void TypeDescriptor::setNativeSize(uint32_t size) {
    if (size == m_nativeSize) return;
    if (isResolved()) {
        // Move the slot area with the native part and recompute the size.
        int64_t shift = static_cast<int64_t>(size) - static_cast<int64_t>(m_nativeSize);
        m_slotAreaStart = static_cast<uint32_t>(m_slotAreaStart + shift);
        m_slotAreaEnd = static_cast<uint32_t>(m_slotAreaEnd + shift);
        m_nativeSize = size;
        computeInstanceSize();
        m_layoutRef = nullptr; // slot words change: rebuild on next use
        return;
    }
    m_nativeSize = size;
}

// An instance is the native part, then the slots, then an optional dynamic table, rounded up to 8.
// For Function, Pseudo and Specialized types the slot area does not count. With an area ending at
// 36, the table of a dynamic type starts at 40.
void TypeDescriptor::computeInstanceSize() {
    TypeDescriptor* base = m_base.get();
    if (m_kind == TypeKind::Function || m_kind == TypeKind::Pseudo || m_kind == TypeKind::Specialized)
        m_instanceSize = m_nativeSize;
    else
        m_instanceSize = std::max(m_slotAreaEnd, m_nativeSize);
    // A type whose base has a dynamic table gets one too, even if it is not dynamic itself; XML
    // and XMLList are exempt from this. The offset is worked out anew, as this type's slots may
    // push the table further back.
    bool inheritsTable = base && base->m_dynamicTableOffset != 0 && m_builtin != BuiltinType::XML &&
                         m_builtin != BuiltinType::XMLList;
    if (isDynamic() || inheritsTable) {
        // The table header holds a pointer: 8-aligned on 64 bits.
        m_dynamicTableOffset = (m_instanceSize + 7) & ~7u;
        m_instanceSize = m_dynamicTableOffset + kDynamicTableSize;
    } else {
        // Zero means there is no table, and the test on the base above reads it that way.
        m_dynamicTableOffset = 0;
    }
    m_instanceSize = (m_instanceSize + 7) & ~7u;
}

// Does not resolve or build anything, so a resolved type can still answer null here after its
// layout was collected.
BindingLayout* TypeDescriptor::layoutIfPresent() const {
    WeakRef* ref = m_layoutRef.get();
    return ref ? ref->get<BindingLayout>() : nullptr;
}

// Returns the live layout if there is one, resolves the type on first use, and otherwise rebuilds
// the layout without checks. While resolve() is running, a second call to it would report a cycle,
// so that case goes to the unchecked build as well. The answer is null if resolving or building
// fails.
BindingLayout* TypeDescriptor::layout() {
    if (WeakRef* ref = m_layoutRef.get()) {
        if (BindingLayout* layout = ref->get<BindingLayout>()) return layout;
    }
    if (!isResolved() && !m_resolving) {
        if (!resolve().ok()) return nullptr;
        // The recursion ends because the type is resolved by now: the second call finds the layout
        // or rebuilds it.
        return layout();
    }
    TypeResolver resolver(this, false);
    BindingLayout* layout = nullptr;
    if (!resolver.build(&layout).ok() || !layout) return nullptr;
    storeLayout(layout);
    return layout;
}

// The reference kept on the descriptor is weak and can go dead, so readers should come through
// layout() and not use m_layoutRef directly.
void TypeDescriptor::storeLayout(BindingLayout* layout) {
    m_layoutRef = m_runtime->collector().weakRef(layout);
    m_runtime->bindingsCache().insert(layout, m_runtime->randomSource());
}

// Calling this again on a resolved type costs nothing. The m_resolving flag turns a type that
// depends on itself into an error instead of endless recursion. It is cleared on failure too, so a
// later call starts over.
LoadStatus TypeDescriptor::resolve() {
    if (isResolved()) return LoadStatus::success();
    if (m_resolving) return LoadStatus::verifyError(1107, "type " + nameText(name()) + " depends on itself");
    m_resolving = true;
    LoadStatus status = resolveOnce();
    m_resolving = false;
    return status;
}

// Runs the steps in dependency order and sets kResolved at the very end, so a failure at any step
// leaves the type unresolved.
LoadStatus TypeDescriptor::resolveOnce() {
    TypeDescriptor* base = m_base.get();
    if (base) KORVEX_TRY(base->resolve());
    TypeResolver resolver(this, true);
    BindingLayout* layout = nullptr;
    KORVEX_TRY(resolver.build(&layout));
    // Copied out of the resolver because computeInstanceSize needs the end of the area and
    // subtypes place their own slots behind it.
    m_slotAreaStart = resolver.slotAreaStart();
    m_slotAreaEnd = resolver.slotAreaEnd();
    // This may create m_init, so it has to come before the initialiser's signature is resolved
    // further down.
    KORVEX_TRY(buildInitializer(resolver.newSlots()));
    // From here on layout() finds this layout. The lookups in checkInterfaces go through it, and
    // without this they would build a second one while resolution is still under way.
    storeLayout(layout);
    if (isInterface()) {
        for (TypeDescriptor* iface : resolver.interfaces())
            KORVEX_TRY(iface->resolve());
    }
    computeInstanceSize();

    // Signatures of every method this type declares.
    for (uint32_t id = 0; id < layout->methodCount(); ++id) {
        // An id can be without a method: a getter alone at id 4 leaves 5 with none.
        MethodDescriptor* method = layout->method(id);
        if (method && method->declaringType() == this) KORVEX_TRY(method->resolveSignature());
    }
    if (m_init.get()) KORVEX_TRY(m_init->resolveSignature());
    // The signatures declared by this type must be resolved by now, as checkOverrides resolves the
    // overridden side and takes the other as it is.
    KORVEX_TRY(checkOverrides(layout));
    KORVEX_TRY(checkInterfaces(layout, resolver.interfaces()));
    // Needs the final instance size, which fixes the length of the map.
    buildPointerMap(layout);
    // Comes after checkInterfaces because the table builder uses the bindings it finds without
    // testing them.
    if (m_runtime->buildInterfaceMethodTables()) KORVEX_TRY(buildInterfaceMethodTable(resolver.interfaces()));
    m_flags |= kResolved;
    return LoadStatus::success();
}

namespace {

// Demands an exact match. Types are compared by identity, so an override that returns a subtype
// does not pass, and the number of optional parameters must agree too. Both signatures must have
// been resolved before.
bool sameSignature(MethodDescriptor* a, MethodDescriptor* b) {
    if (a->returnType() != b->returnType() || a->paramCount() != b->paramCount() ||
        a->optionalCount() != b->optionalCount())
        return false;
    for (uint32_t i = 0; i < a->paramCount(); ++i) {
        if (a->paramType(i) != b->paramType(i)) return false;
    }
    return true;
}

} // namespace

// An override shares its id with the method it replaces, so comparing the two method tables over
// the base's ids finds the overrides without any name lookup.
LoadStatus TypeDescriptor::checkOverrides(BindingLayout* layout) {
    BindingLayout* baseLayout = layout->base();
    if (!baseLayout) return LoadStatus::success();
    TypeDescriptor* objectType = m_runtime->objectType();
    for (uint32_t id = 0; id < baseLayout->methodCount(); ++id) {
        MethodDescriptor* overridden = baseLayout->method(id);
        MethodDescriptor* method = layout->method(id);
        // An empty entry on either side is no override, for example the half of an accessor pair
        // that this type adds. Equal pointers mean the method was simply inherited.
        if (!overridden || !method || overridden == method) continue;
        KORVEX_TRY(overridden->resolveSignature());
        if (!sameSignature(method, overridden))
            return LoadStatus::verifyError(1053, nameText(name()) + ": override with another signature");
        TypeDescriptor* declaring = overridden->declaringType();
        // Marks a direct override of a method declared by the root object type, except in
        // primitive-like types.
        if (declaring == objectType && !isPrimitiveLike(m_builtin))
            method->addFlags(MethodDescriptor::kOverridesObjectMethod);
        // Hands the mark down: an override of an override is declared against the middle type,
        // which the test above would not recognise.
        if (overridden->hasFlag(MethodDescriptor::kOverridesObjectMethod))
            method->addFlags(MethodDescriptor::kOverridesObjectMethod);
        // The root object type is accepted by itself, even when this type's base chain does not
        // reach it.
        if (!declaring || (!isSubtypeOf(declaring) && declaring != objectType))
            return LoadStatus::verifyError(1053,
                                           nameText(name()) + ": override of a method of an unrelated type");
    }
    return LoadStatus::success();
}

// Looks up each interface member by name and compares kinds and signatures. It depends on
// enterPublicImplementations, without which public members could not be found under an interface's
// namespace. The list can begin with the base class, which is passed over, and an interface itself
// need not implement anything.
LoadStatus TypeDescriptor::checkInterfaces(BindingLayout* layout,
                                           const std::vector<TypeDescriptor*>& interfaces) {
    if (isInterface()) return LoadStatus::success();
    for (TypeDescriptor* iface : interfaces) {
        if (!iface->isInterface()) continue;
        BindingLayout* ifaceLayout = iface->layout();
        if (!ifaceLayout) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
        const BindingTable& table = ifaceLayout->table();
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i)) {
            BindingValue wanted = table.valueAt(i);
            BindingValue found = findBinding(table.nameAt(i), table.namespaceAt(i));
            // Used for an absent member and for one whose kind or signature differs, so the
            // message is the same in these cases.
            auto missing = [&] {
                return LoadStatus::verifyError(1053, nameText(name()) + " does not implement " +
                                                         nameText(table.nameAt(i)) + " of " +
                                                         nameText(iface->name()));
            };
            BindingKind wantedKind = bindingKind(wanted);
            BindingKind foundKind = bindingKind(found);
            // Takes ids rather than bindings so that the two halves of an accessor pair can be
            // compared one by one.
            auto check = [&](uint32_t wantedId, uint32_t foundId) -> LoadStatus {
                MethodDescriptor* a = ifaceLayout->method(wantedId);
                MethodDescriptor* b = layout->method(foundId);
                if (!a || !b) return missing();
                KORVEX_TRY(a->resolveSignature());
                KORVEX_TRY(b->resolveSignature());
                return sameSignature(a, b) ? LoadStatus::success() : missing();
            };
            if (wantedKind == BindingKind::Method) {
                if (foundKind != BindingKind::Method) return missing();
                KORVEX_TRY(check(bindingId(wanted), bindingId(found)));
                continue;
            }
            // processSlot refuses slots in an interface, so what counts here are methods and
            // accessors.
            if (!isAccessorBinding(wanted)) continue;
            if (!isAccessorBinding(found)) return missing();
            // A pair counts as both a getter and a setter, hence the tests for the one kind that
            // rules each half out. The type may offer more than is asked: a pair satisfies an
            // interface that wants just the getter.
            bool wantsGetter = wantedKind != BindingKind::Setter;
            bool wantsSetter = wantedKind != BindingKind::Getter;
            bool hasGetter = foundKind != BindingKind::Setter;
            bool hasSetter = foundKind != BindingKind::Getter;
            if ((wantsGetter && !hasGetter) || (wantsSetter && !hasSetter)) return missing();
            if (wantsGetter) KORVEX_TRY(check(bindingId(wanted), bindingId(found)));
            if (wantsSetter) KORVEX_TRY(check(bindingId(wanted) + 1, bindingId(found) + 1));
        }
    }
    return LoadStatus::success();
}

// Sets one bit for each 8-byte word of an instance in which a slot holds a reference. A reference
// at offset 72 sets bit 9 of the first map word, and one at 520 sets bit 1 of the second. The
// native part and the dynamic table get no bits here.
void TypeDescriptor::buildPointerMap(BindingLayout* layout) {
    uint32_t words = (m_instanceSize + 7) / 8;
    uint32_t mapWords = (words + 63) / 64;
    auto* map = static_cast<uint64_t*>(
        m_runtime->collector().allocateArray(sizeof(uint64_t), mapWords == 0 ? 1 : mapWords, kAllocZero));
    if (!map) return;
    for (uint32_t i = 0; i < layout->slotCount(); ++i) {
        uint32_t word = layout->slotWord(i);
        if (!slotHoldsReference(slotKind(word))) continue;
        uint32_t bit = slotOffset(word) / 8;
        // For kinds whose instance size leaves out the slot area, a slot can lie beyond the last
        // word; the test keeps such a slot from writing outside the map.
        if (bit < words) map[bit / 64] |= uint64_t(1) << (bit % 64);
    }
    m_pointerMap = map;
    m_pointerMapWords = mapWords;
}

// Spreads the interface methods over a fixed number of buckets. An entry is 0 for an empty bucket,
// the plain binding for one method, or a pointer with bit 4 set to a list when several methods
// share the bucket. The plain form needs bindings of kind Method to have that bit clear.
LoadStatus TypeDescriptor::buildInterfaceMethodTable(const std::vector<TypeDescriptor*>& interfaces) {
    std::vector<InterfaceConflict> buckets[kInterfaceMethodEntries];
    for (TypeDescriptor* iface : interfaces) {
        if (!iface->isInterface() || isInterface()) continue;
        BindingLayout* ifaceLayout = iface->layout();
        if (!ifaceLayout) continue;
        const BindingTable& table = ifaceLayout->table();
        for (uint32_t i = table.nextIndex(0); i != 0; i = table.nextIndex(i)) {
            BindingValue wanted = table.valueAt(i);
            BindingValue found = findBinding(table.nameAt(i), table.namespaceAt(i));
            auto add = [&](uint32_t wantedId, uint32_t foundId) {
                MethodDescriptor* method = ifaceLayout->method(wantedId);
                if (!method) return;
                auto& bucket = buckets[interfaceMethodBucket(method)];
                // The same interface method can arrive more than once. A second copy would turn a
                // bucket with one method into a conflict list.
                for (const InterfaceConflict& c : bucket) {
                    if (c.method == method) return;
                }
                bucket.push_back({method, makeBinding(BindingKind::Method, foundId)});
            };
            BindingKind kind = bindingKind(wanted);
            if (kind == BindingKind::Method) {
                add(bindingId(wanted), bindingId(found));
            } else if (isAccessorBinding(wanted)) {
                // Each half is an interface method of its own, with the setter one id above the
                // getter on both sides.
                if (kind != BindingKind::Setter) add(bindingId(wanted), bindingId(found));
                if (kind != BindingKind::Getter) add(bindingId(wanted) + 1, bindingId(found) + 1);
            }
        }
    }
    for (uint32_t k = 0; k < kInterfaceMethodEntries; ++k) {
        if (buckets[k].empty()) {
            m_interfaceMethods[k] = 0;
        } else if (buckets[k].size() == 1) {
            m_interfaceMethods[k] = buckets[k][0].binding;
        } else {
            // A conflict: the list of (method, binding) pairs, ended by null.
            // The base's list is shared when it says the same, so that
            // dispatch tables can share their stubs too.
            uintptr_t baseEntry = m_base.get() ? m_base->m_interfaceMethods[k] : 0;
            if (baseEntry & 4) {
                const InterfaceConflict* c = conflictList(baseEntry);
                size_t i = 0;
                // The pairs must agree one by one and in the same order. The test after the loop
                // also asks that the base's list ends there, so a longer list with the same
                // beginning is not shared.
                while (c[i].method && i < buckets[k].size() && c[i].method == buckets[k][i].method &&
                       c[i].binding == buckets[k][i].binding)
                    ++i;
                if (i == buckets[k].size() && !c[i].method) {
                    m_interfaceMethods[k] = baseEntry;
                    continue;
                }
            }
            // The extra element is the null that ends the list; zeroed memory already provides it.
            size_t count = buckets[k].size() + 1;
            auto* list = static_cast<InterfaceConflict*>(m_runtime->collector().allocateArray(
                sizeof(InterfaceConflict), count, kAllocPointers | kAllocZero));
            if (!list) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
            for (size_t i = 0; i < buckets[k].size(); ++i) {
                WriteBarrier::storePointer(reinterpret_cast<void**>(&list[i].method), buckets[k][i].method);
                list[i].binding = buckets[k][i].binding;
            }
            // The list is reachable only through this tagged word, which the
            // conservative scan of this descriptor sees (tag bits masked).
            WriteBarrier::storePointer(this, reinterpret_cast<void**>(&m_interfaceMethods[k]),
                                       reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(list) | 4));
        }
    }
    return LoadStatus::success();
}

// Finds the id under which this type implements an interface method. A bucket with a single
// binding answers without comparing the method, so the result means something only for a method of
// an interface that this type implements. A conflict list is searched by identity.
bool TypeDescriptor::interfaceMethodId(const MethodDescriptor* method, uint32_t* id) const {
    uintptr_t entry = m_interfaceMethods[interfaceMethodBucket(method)];
    if (entry == 0) return false;
    if ((entry & 4) == 0) {
        *id = bindingId(entry);
        return true;
    }
    for (const InterfaceConflict* c = conflictList(entry); c->method; ++c) {
        if (c->method == method) {
            *id = bindingId(c->binding);
            return true;
        }
    }
    return false;
}

namespace {

// Bytes 0 to 3 hold the zero-based slot index, byte 4 the value kind, byte 5 whether a value was
// given, and bytes 8 to 11 the value's index. Bytes 6 and 7 stay zero. writeSlotDefaults reads the
// same positions, so both must change together.
constexpr size_t kSlotDefaultRecord = 12;

void appendSlotDefault(std::vector<uint8_t>& records, uint32_t slot, const DefaultValue& value) {
    uint8_t record[kSlotDefaultRecord] = {};
    std::memcpy(record, &slot, 4);
    record[4] = value.kind;
    record[5] = value.given ? 1 : 0;
    std::memcpy(record + 8, &value.index, 4);
    records.insert(records.end(), record, record + kSlotDefaultRecord);
}

} // namespace

// Writes the defaults of the slots this type adds into an object, straight from the records and
// without running bytecode. Slots whose default equals zeroed memory have no record, so the
// object's slots must still be zero when this runs. The defaults of a base are in that base's own
// records.
void TypeDescriptor::writeSlotDefaults(ScriptInstance* object) {
    UnitBuffer* records = m_slotDefaults.get();
    if (!records) return;
    BytecodeUnit* unit = m_unit.get();
    // The object may be of a subtype whose larger native part moved the
    // inherited slots: offsets come from the object's own layout (slot
    // indices are the same in every type of the chain).
    TypeDescriptor* layoutType = object->type();
    const uint8_t* p = records->data();
    for (size_t at = 0; at + kSlotDefaultRecord <= records->length(); at += kSlotDefaultRecord) {
        uint32_t slot = 0, index = 0;
        std::memcpy(&slot, p + at, 4);
        std::memcpy(&index, p + at + 8, 4);
        TypeDescriptor* type = slotType(slot);
        DefaultValue value;
        // There is no status to return here, so a record that does not decode is passed over and
        // its slot keeps what it has.
        if (!decodeDefault(*unit, type, p[at + 5] != 0, index, p[at + 4], &value).ok()) continue;
        TaggedValue v = value.value;
        uint32_t word = layoutType->slotWord(slot);
        uint8_t* field = object->slotAddress(slotOffset(word));
        switch (slotKind(word)) {
        case SlotKind::Tagged:
            // A tagged slot takes the value with its tag, while the counted kinds below store a
            // bare pointer; the two need different write barriers.
            WriteBarrier::storeTagged(object, reinterpret_cast<uintptr_t*>(field), v);
            break;
        case SlotKind::String:
        case SlotKind::Namespace:
        case SlotKind::Object: {
            // Null and undefined are tagged values and not pointers, so both become a null pointer
            // in a slot without a tag.
            RCObject* target = isNull(v) || isUndefined(v) ? nullptr : pointerOf<RCObject>(v);
            WriteBarrier::storeCounted(object, reinterpret_cast<RCObject**>(field), target);
            break;
        }
        case SlotKind::Int: {
            int32_t n = static_cast<int32_t>(valueToDouble(v));
            std::memcpy(field, &n, sizeof n);
            break;
        }
        case SlotKind::Uint: {
            uint32_t n = static_cast<uint32_t>(valueToDouble(v));
            std::memcpy(field, &n, sizeof n);
            break;
        }
        case SlotKind::Boolean: {
            uint32_t b = v == trueValue ? 1 : 0;
            std::memcpy(field, &b, sizeof b);
            break;
        }
        case SlotKind::Number: {
            // A default that is not a number is stored as NaN.
            double x = isNumber(v) ? valueToDouble(v) : std::numeric_limits<double>::quiet_NaN();
            std::memcpy(field, &x, sizeof x);
            break;
        }
        }
    }
}

// Produces the defaults in two forms: bytecode that runs ahead of the initialiser's own code, and
// the records writeSlotDefaults reads. Both leave out a slot when zeroed memory already holds its
// default, so the skip test has to match the slot's stored form exactly.
LoadStatus TypeDescriptor::buildInitializer(const std::vector<NewSlot>& slots) {
    std::vector<uint8_t> code;
    std::vector<uint8_t> defaults;
    BytecodeUnit* unit = m_unit.get();
    for (const NewSlot& slot : slots) {
        // Index 0 in the trait means that no default was written. A class trait uses the same
        // field for the class index, which must not be taken for a value.
        bool given = slot.trait.index != 0 && slot.trait.kind != TraitKind::Class;
        if (slot.trait.kind == TraitKind::Class)
            continue; // class slots are filled when the class object is made
        DefaultValue value;
        KORVEX_TRY(decodeDefault(*unit, slot.type, given, slot.trait.index, slot.trait.valueKind, &value));
        BuiltinType code_ = slot.type ? slot.type->builtin() : BuiltinType::NoBuiltin;
        TaggedValue v = value.value;
        bool skip;
        if (!slot.type)
            skip = false; // zero-filled memory is not undefined
        else if (code_ == BuiltinType::Boolean)
            skip = v == falseValue;
        else if (code_ == BuiltinType::Int || code_ == BuiltinType::Uint)
            skip = isNumber(v) && valueToDouble(v) == 0;
        else if (code_ == BuiltinType::Number) {
            // Only +0 is what zeroed memory holds; -0 must be written.
            double d = valueToDouble(v);
            skip = d == 0 && !std::signbit(d);
        } else if (code_ == BuiltinType::String || code_ == BuiltinType::Namespace)
            skip = isNull(v);
        else
            skip = false; // Object and other classes: null is written (a zeroed
                          // tagged slot would read as undefined)
        if (skip) continue;
        // The record takes the zero-based index and the set-slot instruction below the 1-based
        // one: the first slot of a type without base slots is 0 here and 1 there.
        appendSlotDefault(defaults, slot.index - 1, value);
        code.push_back(kGetLocal0);
        // Without a written default, an untyped slot starts as undefined, a Number as NaN and the
        // rest as null.
        if (!value.given) {
            code.push_back(!slot.type ? kPushUndefined : code_ == BuiltinType::Number ? kPushNaN : kPushNull);
        } else {
            // Constants with an instruction of their own need no operand; the other kinds push by
            // index and are followed by that index.
            switch (value.kind) {
            case 0x00:
                code.push_back(kPushUndefined);
                break;
            case 0x0A:
                code.push_back(kPushFalse);
                break;
            case 0x0B:
                code.push_back(kPushTrue);
                break;
            case 0x0C:
                code.push_back(kPushNull);
                break;
            case 0x01:
                code.push_back(kPushString);
                writeVu32(code, value.index);
                break;
            case 0x03:
                code.push_back(kPushInt);
                writeVu32(code, value.index);
                break;
            case 0x04:
                code.push_back(kPushUint);
                writeVu32(code, value.index);
                break;
            case 0x06:
                code.push_back(kPushDouble);
                writeVu32(code, value.index);
                break;
            default:
                code.push_back(kPushNamespace);
                writeVu32(code, value.index);
                break;
            }
        }
        code.push_back(kSetSlot);
        writeVu32(code, slot.index);
    }
    // With nothing to write, m_init and the records are left as they are.
    if (code.empty()) return LoadStatus::success();
    UnitBuffer* records = UnitBuffer::create(m_runtime->collector(), defaults);
    if (!records) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    m_slotDefaults = records;
    MethodDescriptor* init = m_init.get();
    // An initialiser with neither a body nor native code has nothing to run after the defaults, so
    // a new method that consists of the prologue takes its place.
    bool synthetic = !init || (!init->hasBody() && !init->isNative());
    if (!synthetic && init->hasBody()) {
        // Into the method's own code: the position of its code in the unit
        // (64 bits: a unit offset, not an address) and its length.
        MethodDescriptor::BodyHeader header = init->bodyHeader();
        code.push_back(kAbsJump);
        writeVu32(code, header.codePosition);
        writeVu32(code, header.codeLength);
    } else if (synthetic) {
        // There is no body to go on to, so the prologue ends itself. For a native initialiser
        // neither a jump nor a return is added.
        code.push_back(kReturnVoid);
    }
    UnitBuffer* buffer = UnitBuffer::create(m_runtime->collector(), code);
    if (!buffer) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
    if (synthetic) {
        MethodDescriptor* method = MethodDescriptor::create(unit, UINT32_MAX);
        if (!method) return LoadStatus::failure(ErrorClass::Error, 1000, "out of memory");
        method->bind(this);
        // True here means the prologue is the whole method; the other branch passes false because
        // a body or native code remains to be run.
        method->setInitPrologue(buffer, true);
        m_init = method;
    } else {
        init->setInitPrologue(buffer, false);
    }
    return LoadStatus::success();
}

// ---- queries ------------------------------------------------------------------------------------

uint32_t TypeDescriptor::slotCount() {
    BindingLayout* l = layout();
    return l ? l->slotCount() : 0;
}

uint32_t TypeDescriptor::methodCount() {
    BindingLayout* l = layout();
    return l ? l->methodCount() : 0;
}

// A type whose resolution failed has no layout: these answer nothing rather
// than read through a null layout.
TypeDescriptor* TypeDescriptor::slotType(uint32_t index) {
    BindingLayout* l = layout();
    return l && index < l->slotCount() ? l->slotType(index) : nullptr;
}

uint32_t TypeDescriptor::slotWord(uint32_t index) {
    BindingLayout* l = layout();
    return l && index < l->slotCount() ? l->slotWord(index) : 0;
}

MethodDescriptor* TypeDescriptor::methodAt(uint32_t id) {
    BindingLayout* l = layout();
    return l && id < l->methodCount() ? l->method(id) : nullptr;
}

// The type gets no base and no trait list; processTraits makes its one slot from the two name
// indices stored here. They are not checked until the type is resolved, so a bad index shows up as
// an error there.
TypeDescriptor* TypeDescriptor::createCatchScopeType(ObjectRuntime& runtime, BytecodeUnit* unit,
                                                     uint32_t variableName, uint32_t typeName) {
    TypeDescriptor* type = create(runtime, unit, nullptr, kPlainObjectSize, 0, TypeKind::CatchScope);
    if (!type) return nullptr;
    type->m_catchVariable = variableName;
    type->m_catchType = typeName;
    type->addFlags(kFinal);
    return type;
}

// Makes a type that extends Function and adds no traits of its own. Without a method there is no
// unit, and if the Function type is not available the type has no base and the size of a plain
// object.
TypeDescriptor* TypeDescriptor::createFunctionType(ObjectRuntime& runtime, MethodDescriptor* method) {
    TypeDescriptor* function = runtime.builtinType(BuiltinType::Function);
    uint32_t nativeSize = function ? function->nativeSize() : kPlainObjectSize;
    TypeDescriptor* type =
        create(runtime, method ? method->unit() : nullptr, function, nativeSize, 0, TypeKind::Function);
    if (!type) return nullptr;
    type->setLinkedType(runtime.objectType());
    if (function) type->setName(function->ns(), function->name());
    type->addFlags(kDynamic | kFinal);
    return type;
}

// The type's own table is asked first, so the nearest declaration wins. A type on the way without
// a layout ends the search with 0, the same answer as for an unknown name.
BindingValue TypeDescriptor::findBinding(const NameQuery& query) {
    for (TypeDescriptor* t = this; t; t = t->base()) {
        BindingLayout* l = t->layout();
        if (!l) return 0;
        BindingValue value = query.lookup(l->table());
        if (value != 0) return value;
    }
    return 0;
}

// Asks for one exact pair of name and namespace. A base's protected members can be found under
// this type's protected namespace because build has copied them there.
BindingValue TypeDescriptor::findBinding(const String* name, const Namespace* ns) {
    for (TypeDescriptor* t = this; t; t = t->base()) {
        BindingLayout* l = t->layout();
        if (!l) return 0;
        BindingValue value = l->table().get(name, ns);
        if (value != 0) return value;
    }
    return 0;
}

// Climbs the base chain by identity first, so a type is a subtype of itself and an ordinary base
// is found without touching a layout. Interfaces are not on that chain and need the layout's
// interface table. Null is a subtype of nothing.
bool TypeDescriptor::isSubtypeOf(const TypeDescriptor* other) {
    if (!other) return false;
    for (TypeDescriptor* t = this; t; t = t->base()) {
        if (t == other) return true;
    }
    // For a plain class the chain has given the final answer, so layout() is not called, which
    // could build one.
    if (!other->isInterface()) return false;
    BindingLayout* l = layout();
    return l && l->containsInterface(other);
}

// Holds one number per slot, followed by one per method id: the position of the member's metadata,
// or 0 for none. With 3 slots, slot 2 is at entry 2 and method 2 at entry 5. Like the layout it is
// referenced weakly and built again when it is gone. The counts are set before the table is
// fetched, but left alone when there is no layout.
const uint32_t* TypeDescriptor::metadataTable(uint32_t* slotCountOut, uint32_t* methodCountOut) {
    BindingLayout* l = layout();
    if (!l) return nullptr;
    *slotCountOut = l->slotCount();
    *methodCountOut = l->methodCount();
    if (WeakRef* ref = m_metadataRef.get()) {
        if (auto* table = ref->get<uint32_t>()) return table;
    }
    size_t entries = static_cast<size_t>(l->slotCount()) + l->methodCount();
    auto* table = static_cast<uint32_t*>(
        m_runtime->collector().allocateArray(sizeof(uint32_t), entries == 0 ? 1 : entries, kAllocZero));
    if (!table) return nullptr;
    if (TypeDescriptor* base = m_base.get()) {
        uint32_t baseSlots = 0, baseMethods = 0;
        if (const uint32_t* baseTable = base->metadataTable(&baseSlots, &baseMethods)) {
            // Two copies are needed because the method half starts after the slots, and this type
            // may have more slots than its base. With 2 base slots and 3 here, the base's method 0
            // moves from entry 2 to entry 3.
            std::memcpy(table, baseTable, baseSlots * sizeof(uint32_t));
            std::memcpy(table + l->slotCount(), baseTable + baseSlots, baseMethods * sizeof(uint32_t));
        }
    }
    if (m_traitsPosition != 0) {
        BytecodeUnit* unit = m_unit.get();
        kvb::ByteReader reader(unit->bytes(), m_traitsPosition, unit->bytes().size());
        uint32_t count = reader.readU30();
        for (uint32_t i = 0; i < count && reader.ok(); ++i) {
            TraitRecord trait;
            if (!readTrait(reader, trait)) break;
            // An own trait decides its entry, also when it carries no
            // metadata (an override does not inherit the base's).
            uint32_t position = trait.hasMetadata() ? trait.metadataPosition : 0;
            NameQuery query = unit->name(trait.name);
            BindingValue value = l->table().get(query.name(), query.singleNamespace());
            uint32_t id = bindingId(value);
            // Slots and methods are numbered separately, so the kind of binding picks the half of
            // the table. For accessors the trait's kind decides, not the binding's, because both
            // halves of a pair share one binding; the setter's entry is one id above the getter's.
            if (isSlotBinding(value) && id < l->slotCount())
                table[id] = position;
            else if (trait.kind == TraitKind::Setter && id + 1 < l->methodCount())
                table[l->slotCount() + id + 1] = position;
            else if (trait.isMethodLike() && id < l->methodCount())
                table[l->slotCount() + id] = position;
        }
    }
    m_metadataRef = m_runtime->collector().weakRef(table);
    m_runtime->metadataCache().insert(table, m_runtime->randomSource());
    return table;
}

} // namespace korvex
