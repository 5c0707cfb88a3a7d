// The draws of one block of one chain's label sweep (label_sweep_draws.cpp):
// the sweep of one chain is these over its blocks (label_sweeps.cpp), and
// the sweeps of two chains side by side draw with them what they cannot
// draw in pairs (label_sweeps_paired.cpp).
#ifndef VANTOREL_LABEL_SWEEP_DRAWS_H
#define VANTOREL_LABEL_SWEEP_DRAWS_H

#include "label_sweep_blocks.h"
#include "label_sweep_task.h"

namespace vantorel {

// Draws the labels of the block's observations in order, with the counts,
// labels and sums of `t` following each draw.
void draw_block_alone(const label_sweep_task& t,
                      const sweep_blocks_detail::block_view& v);

}  // namespace vantorel

#endif
