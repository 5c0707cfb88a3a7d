// The fixed constants of the mixture model and its two samplers, in one
// place.  Each is used where the samplers' arithmetic needs it, in the
// same operations as a literal would be, so naming them changes no result.
#ifndef VANTOREL_MODEL_CONSTANTS_H
#define VANTOREL_MODEL_CONSTANTS_H

#include <cstdint>

namespace vantorel {
namespace model {

// MH label step: each other member of a component lowers its log score by
// this much.
constexpr double crowding_penalty = 0.01;

// MH weights: mean of a Dirichlet with concentration count + this.
constexpr double weight_pseudo_count = 5.0;

// MH sd refresh: every this many iterations (0, 20, 40, ...), each
// component with more than `min_members_for_sd` members takes the mean of
// its inverse-gamma full conditional (prior shape and scale below) as its
// variance, with the sd floored.
constexpr std::int32_t sd_refresh_interval = 20;
constexpr double inverse_gamma_shape = 3.0;
constexpr double inverse_gamma_scale = 1.0;
constexpr double mh_sd_floor = 0.2;

// Dirichlet sd draw: precision from its gamma full conditional (prior
// shape and rate below) for components with more than
// `min_members_for_sd` members, sd floored.
constexpr double gamma_shape = 3.0;
constexpr double gamma_rate = 1.0;
constexpr double dirichlet_sd_floor = 0.1;

// Components with at most this many members keep their sd.
constexpr std::uint32_t min_members_for_sd = 2;

// Initial sds as multiples of the sample sd of the data.
constexpr double mh_initial_sd_factor = 1.0;
constexpr double dirichlet_initial_sd_factor = 0.5;

// Start of every running maximum of the label scores: any finite score
// replaces it, a NaN never does.
constexpr double score_floor = -1e100;

}  // namespace model
}  // namespace vantorel

#endif
