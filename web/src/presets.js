// The nuclei menu of the page (controls.js), apart from the page so that
// the benchmark (web/test/preview_bench.mjs) takes the same presets.
//
// Nuclei: the common centres, as pairspec's named nuclei, each with the
// g-values, linewidth and field range of such a centre, so that the
// spectrum looks like one.  With one spin only the nucleus on A counts.
// The copper takes its coupling to first order: the exact
// electron-nuclear treatment that pairspec chooses for it by itself costs
// some 70 times as much, too slow to explore with (a configuration opened
// on the page keeps its own choice).
export const NITROXIDE_G = [2.0089, 2.0061, 2.0027], CU_G = [2.05, 2.05, 2.25];
export const NUCLEI = {
  none: { label: 'none', nuclei: {} },
  nitroxides14: { label: '14N on each spin (nitroxides)', single: '14N (a nitroxide)',
                  nuclei: { nucleiA: ['nitroxide-14N'], nucleiB: ['nitroxide-14N'] },
                  set: { gA: NITROXIDE_G, gB: NITROXIDE_G, linewidth_mT: 0.3, field: ['', ''] } },
  nitroxides15: { label: '15N on each spin', single: '15N (a nitroxide)',
                  nuclei: { nucleiA: ['nitroxide-15N'], nucleiB: ['nitroxide-15N'] },
                  set: { gA: NITROXIDE_G, gB: NITROXIDE_G, linewidth_mT: 0.3, field: ['', ''] } },
  copper: { label: '63Cu on A (to first order), 14N on B', single: '63Cu (to first order; Cu(II))',
            nuclei: { nucleiA: ['copper-63'], nucleiB: ['nitroxide-14N'], hyperfine: 'first-order' },
            set: { gA: CU_G, gB: NITROXIDE_G, linewidth_mT: 0.8, field: [260, 350] } },
};

// The configuration a preset makes of a configuration (pairspec's keys):
// its nuclei, and its g-values, linewidth and field range; spin B's keys
// only for a pair.
export function presetConfig(base, name) {
  const p = NUCLEI[name], single = base.spins === 1;
  const c = { ...base, ...p.nuclei };
  if (single) delete c.nucleiB;
  if (p.set) {
    c.gA = p.set.gA;
    if (!single) c.gB = p.set.gB;
    c.linewidth_mT = p.set.linewidth_mT;
    if (p.set.field[0] === '') delete c.field_mT;
    else c.field_mT = p.set.field;
  }
  return c;
}
