#!/usr/bin/env node
// Writes tools/src/chemistry/ElementTableData.cpp, the constants of QxToolDll's element
// table (elements 1..100 with their isotopes, masses and abundances).
//
// Source of the data: NIST, "Atomic Weights and Isotopic Compositions"
// (relative atomic masses of the isotopes from the 2016 atomic-mass
// evaluation, and the representative isotopic compositions), as carried by
// the npm package chemical-elements 2.3.3 (MIT), pinned in package.json.
//
// Run by hand from this folder:
//   npm ci --ignore-scripts && node make-element-table.js
// The build never runs it. It writes nothing unless every check below
// holds, and a re-run reproduces the committed file byte for byte.
'use strict';

const fs = require('fs');
const path = require('path');
const { elementsAndIsotopes } = require('chemical-elements');
const packageVersion = require('chemical-elements/package.json').version;

const OUTPUT = path.join(__dirname, '..', 'src', 'chemistry', 'ElementTableData.cpp');
const PINNED_VERSION = '2.3.3';

// Symbols and names as QxToolDll stores them, by atomic number.
const ELEMENTS = [
  ['H', 'Hydrogen'], ['He', 'Helium'], ['Li', 'Lithium'], ['Be', 'Beryllium'], ['B', 'Boron'],
  ['C', 'Carbon'], ['N', 'Nitrogen'], ['O', 'Oxygen'], ['F', 'Fluorine'], ['Ne', 'Neon'],
  ['Na', 'Sodium'], ['Mg', 'Magnesium'], ['Al', 'Aluminium'], ['Si', 'Silicon'], ['P', 'Phosphorus'],
  ['S', 'Sulphur'], ['Cl', 'Chlorine'], ['Ar', 'Argon'], ['K', 'Potassium'], ['Ca', 'Calcium'],
  ['Sc', 'Scandium'], ['Ti', 'Titanium'], ['V', 'Vanadium'], ['Cr', 'Chromium'], ['Mn', 'Manganese'],
  ['Fe', 'Iron'], ['Co', 'Cobalt'], ['Ni', 'Nickel'], ['Cu', 'Copper'], ['Zn', 'Zinc'],
  ['Ga', 'Gallium'], ['Ge', 'Germanium'], ['As', 'Arsenic'], ['Se', 'Selenium'], ['Br', 'Bromine'],
  ['Kr', 'Krypton'], ['Rb', 'Rubidium'], ['Sr', 'Strontium'], ['Y', 'Yttrium'], ['Zr', 'Zirconium'],
  ['Nb', 'Niobium'], ['Mo', 'Molybdenum'], ['Tc', 'Technetium'], ['Ru', 'Ruthenium'], ['Rh', 'Rhodium'],
  ['Pd', 'Palladium'], ['Ag', 'Silver'], ['Cd', 'Cadmium'], ['In', 'Indium'], ['Sn', 'Tin'],
  ['Sb', 'Antimony'], ['Te', 'Tellurium'], ['I', 'Iodine'], ['Xe', 'Xenon'], ['Cs', 'Caesium'],
  ['Ba', 'Barium'], ['La', 'Lanthanum'], ['Ce', 'Cerium'], ['Pr', 'Praseodymium'], ['Nd', 'Neodymium'],
  ['Pm', 'Promethium'], ['Sm', 'Samarium'], ['Eu', 'Europium'], ['Gd', 'Gadolinium'], ['Tb', 'Terbium'],
  ['Dy', 'Dysprosium'], ['Ho', 'Holmium'], ['Er', 'Erbium'], ['Tm', 'Thulium'], ['Yb', 'Ytterbium'],
  ['Lu', 'Lutetium'], ['Hf', 'Hafnium'], ['Ta', 'Tantalum'], ['W', 'Tungsten'], ['Re', 'Rhenium'],
  ['Os', 'Osmium'], ['Ir', 'Iridium'], ['Pt', 'Platinum'], ['Au', 'Gold'], ['Hg', 'Mercury'],
  ['Tl', 'Thallium'], ['Pb', 'Lead'], ['Bi', 'Bismuth'], ['Po', 'Polonium'], ['At', 'Astatine'],
  ['Rn', 'Radon'], ['Fr', 'Francium'], ['Ra', 'Radium'], ['Ac', 'Actinium'], ['Th', 'Thorium'],
  ['Pa', 'Protactinium'], ['U', 'Uranium'], ['Np', 'Neptunium'], ['Pu', 'Plutonium'], ['Am', 'Americium'],
  ['Cm', 'Curium'], ['Bk', 'Berkelium'], ['Cf', 'Californium'], ['Es', 'Einsteinium'], ['Fm', 'Fermium'],
];

// Isotopes without natural abundance that stay in the table at 0 %, so a
// formula can name them ([3H], [14C]).
const KEPT_AT_ZERO = { H: [3], C: [14], Th: [230], U: [233, 236] };

// Elements without a natural composition: the listed isotopes share 100 %.
const NO_NATURAL_COMPOSITION = {
  Tc: [97, 98, 99], Pm: [145, 147], Po: [209, 210], At: [210, 211], Rn: [211, 220, 222], Fr: [223],
  Ra: [223, 224, 226, 228], Ac: [227], Np: [236, 237], Pu: [238, 239, 240, 241, 242, 244], Am: [241, 243],
  Cm: [243, 244, 245, 246, 247, 248], Bk: [247, 249], Cf: [249, 250, 251, 252], Es: [252], Fm: [257],
};
const EQUAL_SHARE = { 1: 100.0, 2: 50.0, 3: 33.3333333333, 4: 25.0, 6: 16.6666666667 };

const TOTAL_ISOTOPES = 335;

// Entries the table must hold exactly: nominal masses, abundances (%),
// the principal isotope's index and, where given, masses.
const SETTLED = {
  H: { nominal: [1, 2, 3], abundance: [99.9885, 0.0115, 0], principal: 0,
       mass: [1.00782503223, 2.01410177812, 3.0160492779] },
  He: { nominal: [3, 4], abundance: [0.000134, 99.999866], principal: 1 },
  C: { nominal: [12, 13, 14], abundance: [98.93, 1.07, 0], principal: 0, mass: [12.0, 13.0033548351, 14.0032419884] },
  O: { nominal: [16, 17, 18], abundance: [99.757, 0.038, 0.205], principal: 0,
       mass: [15.9949146196, 16.9991317565, 17.9991596129] },
  Ar: { nominal: [36, 38, 40], abundance: [0.3336, 0.0629, 99.6035], principal: 2 },
  Sn: { nominal: [112, 114, 115, 116, 117, 118, 119, 120, 122, 124], principal: 7 },
  Th: { nominal: [230, 232], abundance: [0, 100], principal: 1 },
  U: { nominal: [233, 234, 235, 236, 238], abundance: [0, 0.0054, 0.7204, 0, 99.2742], principal: 4 },
};
for (const [symbol, nominal] of Object.entries(NO_NATURAL_COMPOSITION)) {
  SETTLED[symbol] = { nominal, abundance: nominal.map(() => EQUAL_SHARE[nominal.length]), principal: 0 };
}
for (const symbol of ['Be', 'F', 'Na', 'Al', 'P', 'Sc', 'Mn', 'Co', 'As', 'Y', 'Nb', 'Rh', 'I', 'Cs', 'Pr', 'Tb',
                      'Ho', 'Tm', 'Au', 'Bi', 'Fr', 'Ac', 'Pa', 'Es', 'Fm']) {
  SETTLED[symbol] = { ...(SETTLED[symbol] || {}), abundance: [100.0], principal: 0 };
}

const failures = [];
function check(condition, text) {
  if (!condition) failures.push(text);
}

// Twelve significant digits: the precision of the published masses.
function round12(x) {
  return Number(x.toPrecision(12));
}

function buildElement(z) {
  const [symbol, name] = ELEMENTS[z - 1];
  const source = elementsAndIsotopes[z - 1];
  check(source && source.number === z && source.symbol === symbol, `element ${z}: the package has no ${symbol}`);
  const wanted = NO_NATURAL_COMPOSITION[symbol];
  const kept = (source ? source.isotopes : []).filter((i) =>
    wanted ? wanted.includes(i.nominal) : i.abundance > 0 || (KEPT_AT_ZERO[symbol] || []).includes(i.nominal));
  if (wanted) check(kept.length === wanted.length, `${symbol}: isotopes ${wanted} not all in the package`);
  const isotopes = kept
    .map((i) => ({
      nominal: i.nominal,
      mass: round12(i.mass),
      abundance: wanted ? EQUAL_SHARE[wanted.length] : round12((i.abundance || 0) * 100),
    }))
    .sort((a, b) => a.mass - b.mass);
  let principal = 0;
  isotopes.forEach((i, k) => {
    if (i.abundance > isotopes[principal].abundance) principal = k;
  });
  return { z, symbol, name, principal, isotopes };
}

function checkElement(e) {
  const where = `${e.symbol}`;
  check(e.isotopes.length >= 1 && e.isotopes.length <= 10, `${where}: ${e.isotopes.length} isotopes`);
  for (let k = 1; k < e.isotopes.length; ++k) {
    check(e.isotopes[k].mass > e.isotopes[k - 1].mass, `${where}: masses not ascending`);
  }
  const sum = e.isotopes.reduce((s, i) => s + i.abundance, 0);
  check(Math.abs(sum - 100) <= 1e-9, `${where}: abundances sum to ${sum}`);
  const settled = SETTLED[e.symbol];
  if (!settled) return;
  const same = (a, b) => a.length === b.length && a.every((x, k) => x === b[k]);
  if (settled.nominal) check(same(e.isotopes.map((i) => i.nominal), settled.nominal), `${where}: nominal masses`);
  if (settled.abundance) check(same(e.isotopes.map((i) => i.abundance), settled.abundance), `${where}: abundances`);
  if (settled.mass) check(same(e.isotopes.map((i) => i.mass), settled.mass), `${where}: masses`);
  check(e.principal === settled.principal, `${where}: principal isotope ${e.principal}`);
}

function number(x) {
  return Number.isInteger(x) ? x.toFixed(1) : String(x);
}

function render(table) {
  const lines = [];
  lines.push('// Generated by tools/data/make-element-table.js from the npm package');
  lines.push(`// chemical-elements ${PINNED_VERSION}; do not edit: change the script and run it again.`);
  lines.push('//');
  lines.push('// Source of the data: NIST, "Atomic Weights and Isotopic Compositions"');
  lines.push('// (isotope masses of the 2016 atomic-mass evaluation, rounded to twelve');
  lines.push('// significant digits; representative isotopic compositions in percent).');
  lines.push('#include "chemistry/ElementTableData.h"');
  lines.push('');
  lines.push('namespace sorvik::tools {');
  lines.push('');
  lines.push('// clang-format off');
  lines.push('const ElementConstants kElementConstants[kElementCount] = {');
  for (const e of table) {
    const masses = e.isotopes.map((i) => number(i.mass)).join(', ');
    const abundances = e.isotopes.map((i) => number(i.abundance)).join(', ');
    lines.push(`    {${e.z}, "${e.symbol}", "${e.name}", ${e.principal}, ${e.isotopes.length},`);
    lines.push(`     {${masses}},`);
    lines.push(`     {${abundances}}},`);
  }
  lines.push('};');
  lines.push('// clang-format on');
  lines.push('');
  lines.push('}  // namespace sorvik::tools');
  return lines.join('\n') + '\n';
}

function main() {
  check(packageVersion === PINNED_VERSION, `chemical-elements ${packageVersion} installed, ${PINNED_VERSION} pinned`);
  check(ELEMENTS.length === 100, 'the table holds 100 elements');
  const table = ELEMENTS.map((_, k) => buildElement(k + 1));
  table.forEach(checkElement);
  const total = table.reduce((s, e) => s + e.isotopes.length, 0);
  check(total === TOTAL_ISOTOPES, `${total} isotopes instead of ${TOTAL_ISOTOPES}`);
  check(Math.max(...table.map((e) => e.isotopes.length)) === 10 &&
        table.filter((e) => e.isotopes.length === 10).map((e) => e.symbol).join() === 'Sn',
        'Sn alone has the most isotopes (ten)');
  if (failures.length > 0) {
    for (const f of failures) console.error(`make-element-table: ${f}`);
    console.error('make-element-table: nothing written');
    process.exit(1);
  }
  fs.writeFileSync(OUTPUT, render(table));
  console.log(`make-element-table: ${table.length} elements, ${total} isotopes written to ${path.relative(process.cwd(), OUTPUT)}`);
}

main();
