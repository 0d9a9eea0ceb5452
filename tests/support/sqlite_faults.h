// Injected SQLite failures for engine tests. The engine and the test process share one libsqlite3,
// so an authorizer installed on every connection opened from now on (the engine's included)
// can refuse chosen statements: a refused statement fails to prepare with "not authorized".
// Statements prepared before a rule is armed (the engine caches some) are not affected.
#pragma once

namespace plumo::test::sqlite_faults {

enum Refused : unsigned {
  kNothing = 0,
  kRollbackToSavepoint = 1u << 0,  // ROLLBACK TO <savepoint>
  kReleaseSavepoint = 1u << 1,     // RELEASE <savepoint>
  kRollback = 1u << 2,             // ROLLBACK of the whole transaction
};

// Hooks every connection opened after this call; call it before the engine opens the one to fault.
void install();
// The statements refused from now on (a mask of Refused), on every hooked connection.
void refuse(unsigned mask);

}  // namespace plumo::test::sqlite_faults
