/* QxToolDll: chemistry of sum formulas (molecule masses, isotope patterns).
 *
 * Formulas: element symbols as written ("C", "Cl"; case-sensitive), each
 * with an optional count (none: 1); isotopes as "[13C]", "[2H]" (deuterium
 * has no symbol "D"); groups in "()" or "{}" with an optional count, nested
 * freely: "Ca(OH)2", "((CH3)3C)2O". Trailing "+" and "-" give the net charge
 * ("H2O+", "H2O--"); signs anywhere else are not charges. A formula may
 * have at most 1 000 000 characters counting what its groups expand to
 * ("(CH2)400000" counts as 1 200 000); every function here answers 10
 * (QxInvalidParameter) for a longer one, as for one that does not parse.
 * A count adds only its digits ("C400000" has 7). Masses are in u,
 * from the isotope masses of the built-in table of elements 1..100; plain
 * symbols take their element's most abundant isotope.
 *
 * Thread-safety: none. The library keeps the last formula that parsed, with
 * the last isotope pattern computed for it, in one process-wide cache
 * without a lock, so callers serialise their calls to these functions (one
 * thread at a time).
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

/* The isotope pattern of the formula `molecule`: one peak per nominal mass
 * (aggregated). mass[k] is the weight-averaged mass of the isotopic forms of
 * one nominal mass (for an ion the mass-to-charge ratio, m/|z| less one
 * electron mass for a cation, plus one for an anion), abundance[k] their
 * abundance relative to the largest peak (100); ascending by mass, peaks of
 * abundance 0 left out. Isotope labels of the formula do not count: every
 * atom takes its element's natural abundances.
 *
 * abundanceLimit is a probability (the whole pattern sums to 1): partial
 * results at or below it are dropped from the ends of the lists as the
 * pattern is built (0 keeps everything).
 *
 * *nbrPeaks is in/out: the room in mass and abundance on entry. The first
 * min(*nbrPeaks, peaks) peaks are written; returns 4 (QxSuccess) when
 * *nbrPeaks equalled the number of peaks, else stores that number in
 * *nbrPeaks and returns 9 (QxValueAdjusted). Ask with *nbrPeaks = 0 (mass
 * and abundance may then be null), allocate, and ask again.
 * Returns 5 (QxError) for a null molecule or nbrPeaks, or a non-zero
 * *nbrPeaks with a null mass or abundance, and when the limit leaves no
 * peak; 10 (QxInvalidParameter) for a formula that does not parse.
 * The pattern is kept with the cached formula: asking again with the same
 * formula, limit and function does not compute it again. */
QX_EXPORT enum QxRetVal _QxGetIsotopePattern(const char* molecule, double abundanceLimit, int* nbrPeaks, double* mass,
                                             double* abundance);

/* As _QxGetIsotopePattern, but the exact pattern: one peak per distinct
 * isotopic mass (fine structure; peaks within 1e-10 u are one), abundances
 * relative to the largest (100). abundanceLimit applies to the probability
 * of one arrangement of isotopes over the atoms: arrangements below it are
 * dropped (so a large molecule loses forms whose total probability is well
 * above the limit). At limit 0, forms with an isotope of abundance 0
 * (hydrogen-3, carbon-14) are listed with abundance 0.
 * Also returns 5 when the pattern would need more than 4 000 000 entries
 * (typically a large molecule at a limit near 0) or memory runs out; the
 * diagnostics then receive "Exception caught in GetExactIsotopePattern()". */
QX_EXPORT enum QxRetVal _QxGetIsotopePattern2(const char* molecule, double abundanceLimit, int* nbrPeaks, double* mass,
                                              double* abundance);

#endif /* SORVIK_QX_CHEMISTRY_H_ */
