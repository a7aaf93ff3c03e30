/* QxToolDll: mass decomposition.
 *
 * Finds the sum formulas whose mass matches a target mass within a
 * tolerance, built from caller-given atoms (elements, isotopes or any
 * fragments, each with a mass and a label), optionally restricted by
 * element-count and element-ratio filters.
 *
 * Thread-safety: the last decomposition and the search caps are process-wide
 * and unguarded. Callers serialise these calls (and the reads of the
 * results) among themselves.
 */
#ifndef SORVIK_QX_DECOMPOSITION_H_
#define SORVIK_QX_DECOMPOSITION_H_

#include "QxExport.h"
#include "QxRetVal.h"

/* Decomposes targetMass with the nbrAtoms atoms atomMass[k] and keeps the
 * outcome as the last decomposition, read back with _QxGetComposition.
 *
 * atomLabels holds the labels one after another, each ended by a NUL
 * ("C\0H\0O\0"), each at most 1023 characters. Each of the nbrFilters
 * filters (none when nbrFilters <= 0) keeps a formula when the count of atom
 * elementIndex1[f] (elementIndex2[f] == -1), or the ratio of the counts of
 * atoms elementIndex1[f] and elementIndex2[f], lies within
 * [filterMinVal[f], filterMaxVal[f]]; a ratio filter rejects formulas
 * without the elementIndex2[f] atom. Indices refer to the atom arrays.
 *
 * A formula lists, in byte order, one token per present atom: its label,
 * followed by the count when above 1 ("C6H12O6"). The results are sorted by
 * absolute mass error, smallest first.
 *
 * The search covers the nominal masses (atom masses rounded to integers)
 * from trunc(targetMass - 0.0012 * targetMass - tolerance + 0.5), but not
 * below 0, to trunc(targetMass + 0.054 + 0.00016 * targetMass + tolerance +
 * 0.5); formulas of a larger mass defect are not found.
 *
 * Returns 4 with *nbrCompositions = the number of results; 12 when a search
 * cap stopped the search early, with the results found so far (at most
 * 999999 candidates are evaluated, and the search stops once one nominal
 * mass has 999999 results).
 * Returns 5 and changes nothing (the last decomposition stays) for a null
 * atomMass, atomLabels or nbrCompositions; a null filter array while
 * nbrFilters is not 0; nbrAtoms below 1; an atom mass below 0.5, not finite
 * or of 2^31 - 0.5 and more; a label without a NUL within 1024 bytes; a
 * filter index outside the atom list (-1 allowed for elementIndex2); a
 * targetMass or tolerance that is not finite or whose search range exceeds
 * 2^31 - 1 nominal mass units. */
QX_EXPORT enum QxRetVal _QxDecomposeMass(double targetMass, double tolerance, int nbrAtoms, double* atomMass,
                                         char* atomLabels, int nbrFilters, int* elementIndex1, int* elementIndex2,
                                         double* filterMinVal, double* filterMaxVal, int* nbrCompositions);

/* _QxDecomposeMass with caps of this call: at most maxSearchSteps evaluated
 * candidates, and the search stops once one nominal mass has maxResults
 * results (12 then). The caps of later calls are not changed.
 * Returns 5, changing nothing, when maxResults or maxSearchSteps is below 1;
 * otherwise as _QxDecomposeMass. */
QX_EXPORT enum QxRetVal _QxDecomposeMass2(double targetMass, double tolerance, int nbrAtoms, double* atomMass,
                                          char* atomLabels, int nbrFilters, int* elementIndex1, int* elementIndex2,
                                          double* filterMinVal, double* filterMaxVal, int* nbrCompositions,
                                          int maxResults, int maxSearchSteps);

/* Reads result `index` of the last decomposition: stores its mass and its
 * mass error (target - mass) through compositionMass and compositionError,
 * then, when the formula is shorter than *sumFormulaLength, fills
 * sumFormula with *sumFormulaLength zero bytes, copies the formula with its
 * NUL and returns 4; otherwise sets *sumFormulaLength to the formula's
 * length + 1 and returns 9, copying nothing.
 * Returns 5 before any decomposition or for a null pointer; 6 for an index
 * outside 0 .. count-1. */
QX_EXPORT enum QxRetVal _QxGetComposition(int index, char* sumFormula, int* sumFormulaLength, double* compositionMass,
                                          double* compositionError);

#endif /* SORVIK_QX_DECOMPOSITION_H_ */
