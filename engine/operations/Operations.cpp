/*
 * Ties the object's tables to the collector and forwards its errors to raiseOperationError.
 */
#include "engine/operations/Operations.h"

#include "engine/operations/OperationErrors.h"
#include "objects/ObjectRuntime.h"

namespace korvex {

// m_tables has a fixed size and place; the vectors start empty, and so do their regions.
Operations::Operations(ObjectRuntime& runtime)
    : m_runtime(runtime), m_tablesRoot(runtime.collector(), &m_tables, sizeof(m_tables)),
      m_catchTablesRoot(runtime.collector(), nullptr, 0), m_closuresRoot(runtime.collector(), nullptr, 0) {}

Operations::~Operations() = default;

void Operations::raise(ErrorClass errorClass, int code) { raiseOperationError(m_runtime, errorClass, code); }

} // namespace korvex
