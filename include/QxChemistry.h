/* QxToolDll: chemistry of sum formulas (molecule masses).
 *
 * Formulas: element symbols as written ("C", "Cl"; case-sensitive), each
 * with an optional count (none: 1); isotopes as "[13C]", "[2H]" (deuterium
 * has no symbol "D"); groups in "()" or "{}" with an optional count, nested
 * freely: "Ca(OH)2", "((CH3)3C)2O". Trailing "+" and "-" give the net charge
 * ("H2O+", "H2O--"); signs anywhere else are not charges. Masses are in u,
 * from the isotope masses of the built-in table of elements 1..100; plain
 * symbols take their element's most abundant isotope.
 *
 * Thread-safety: none. The library keeps the last formula that parsed in
 * one process-wide cache without a lock, so callers serialise their calls
 * to these functions (one thread at a time).
 */
#ifndef SORVIK_QX_CHEMISTRY_H_
#define SORVIK_QX_CHEMISTRY_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Stores in *mass the monoisotopic mass of the formula `molecule`
 * (NUL-terminated); for an ion, the mass less |charge| electron masses for
 * a cation (plus them for an anion), divided by |charge|: a mass-to-charge
 * ratio. Returns 4 (QxSuccess).
 * Returns 5 (QxError) for a null molecule or mass, and 10
 * (QxInvalidParameter) with nothing stored for a formula that does not
 * parse: an empty one, an unknown symbol, brackets that do not pair, a
 * count or atom total beyond 2^31 - 1, or groups that would expand to more
 * than a million characters. */
QX_EXPORT enum QxRetVal _QxGetMoleculeMass(const char* molecule, double* mass);

#endif /* SORVIK_QX_CHEMISTRY_H_ */
