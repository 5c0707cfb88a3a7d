// A marginal chain's exported state as a checked value: restored and run
// on it is the chain that was never stopped, every field broken alone and
// every invariant broken alone is refused naming the field, and a raised
// plan gives the longer chain from the start.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "chain.h"
#include "chain_length.h"
#include "chain_snapshot.h"
#include "chain_state_checks.h"
#include "chain_state_fields.h"
#include "pooling.h"
#include "random.h"

namespace {

using vantorel::chain;
using vantorel::chain_snapshot;
using vantorel::field_value;

// Exports a chain's state as named fields, restores it against the same data, and checks that the
// result behaves like the chain it came from. The make helper builds a chain and runs it part of
// the way; snapshot_of and restore_chain then carry it across, and same_state and same_output
// compare the two sides bit for bit. For damaged states, refused_field turns a failed restore into
// the name of the field blamed, so tests can edit one snapshot copy at a time and compare names.
// Iterations are run before the snapshot is taken, since the run length decides which fields hold
// values.
arma::vec two_groups(arma::uword n) {
  vantorel::mt19937 g;
  vantorel::seed_generator(g, 17);
  vantorel::normal_variate z;
  arma::vec y(n);
  for (arma::uword i = 0; i < n; ++i) {
    y[i] = vantorel::draw(z, g, 0.0, 0.6) + (i % 2 == 0 ? -1.5 : 1.5);
  }
  return y;
}

// Shared by make and by each restore: restore_chain takes the data separately from the snapshot,
// so both sides must use this same vector.
const arma::vec y = two_groups(120);

struct variant {
  std::int32_t thin;
  bool pointwise, align;
  std::int32_t walk_steps, hmc_steps;
};

// Warm-up of 20 iterations: refits end iterations 1, 5, 11 and 19.
chain make(std::int32_t n_iter, std::int32_t run,
           const variant& v = {1, true, true, 1, 1}) {
  vantorel::mixture_prior prior;
  prior.mean_centres = {-1.0, 1.0};
  vantorel::marginal_options o;
  o.thin = v.thin;
  o.pointwise = v.pointwise;
  o.align = v.align;
  o.walk_steps = v.walk_steps;
  o.hmc_steps = v.hmc_steps;
  chain c = vantorel::make_marginal(
      y, prior, {{0.5, 0.5}, {-0.5, 0.5}, {1.0, 1.0}}, {n_iter, 20, 9}, o);
  // A run of 0 leaves the chain built but not advanced, and a run equal to n_iter finishes it.
  vantorel::advance(c, run);
  return c;
}

// Comparing bytes separates 0.0 from -0.0 and lets a NaN match an identical NaN, neither of which
// == would do.
bool same_bits(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

::testing::AssertionResult same_state(const chain_snapshot& a,
                                      const chain_snapshot& b) {
  if (a.names != b.names) return ::testing::AssertionFailure() << "names";
  for (const std::string& name : a.names) {
    const field_value& u = a.fields.at(name);
    const field_value& v = b.fields.at(name);
    // The sizes are compared before the loop, so indexing v.numbers by u's length stays in range.
    bool same = u.words == v.words && u.texts == v.texts &&
                u.matrix == v.matrix && u.rows == v.rows && u.cols == v.cols &&
                u.numbers.size() == v.numbers.size();
    for (std::size_t i = 0; same && i < u.numbers.size(); ++i) {
      same = same_bits(u.numbers[i], v.numbers[i]);
    }
    if (!same) return ::testing::AssertionFailure() << name << " differs";
  }
  return ::testing::AssertionSuccess();
}

// Only state_error is caught; another exception type escapes and fails the calling test. The
// marker "(accepted)" cannot be mistaken for a field name in the comparisons.
std::string refused_field(const chain_snapshot& s) {
  try {
    vantorel::restore_chain(y, s);
  } catch (const vantorel::state_error& e) {
    return e.field();
  }
  return "(accepted)";
}

// What pooling reads of a chain, bit for bit.
bool same_output(const chain& a, const chain& b) {
  const vantorel::chain_output u = vantorel::output_of(a);
  const vantorel::chain_output v = vantorel::output_of(b);
  // Shapes are compared first, since a 2 x 3 and a 3 x 2 matrix can hold the same bytes. Empty
  // matrices skip memcmp, whose pointers must be valid even for a length of zero.
  auto same = [](const arma::mat& x, const arma::mat& z) {
    return x.n_rows == z.n_rows && x.n_cols == z.n_cols &&
           (x.n_elem == 0 ||
            std::memcmp(x.memptr(), z.memptr(), sizeof(double) * x.n_elem) == 0);
  };
  return same(vantorel::probability_sums(u), vantorel::probability_sums(v)) &&
         same(u.mean, v.mean) &&
         same(u.sd, v.sd) && same(u.weight, v.weight) && u.kept == v.kept &&
         u.done == v.done && u.order == v.order;
}

TEST(MarginalStates, RestoredAndRunOnIsTheChainNeverStopped) {
  const variant variants[] = {{1, true, true, 1, 1},
                              {0, false, false, 0, 0},
                              {3, true, false, 0, 0},
                              {2, false, true, 2, 0}};
  for (const variant& v : variants) {
    const chain whole = make(60, 60, v);
    // The stops cover an unstarted chain, points within warm-up, both sides of its end at 20, the
    // kept iterations and a finished chain.
    for (std::int32_t run : {0, 1, 2, 10, 19, 20, 21, 37, 60}) {
      const chain c = make(60, run, v);
      const chain_snapshot s = vantorel::snapshot_of(c);
      chain back = vantorel::restore_chain(y, s);
      EXPECT_TRUE(same_state(s, vantorel::snapshot_of(back)))
          << "thin=" << v.thin << " run=" << run;
      EXPECT_TRUE(same_output(c, back)) << "run=" << run;
      // 100 is more than can remain, so the chain runs to its planned 60 from whichever stop it
      // was restored at.
      vantorel::advance(back, 100);
      EXPECT_TRUE(same_state(vantorel::snapshot_of(whole),
                             vantorel::snapshot_of(back)))
          << "thin=" << v.thin << " run=" << run;
      EXPECT_TRUE(same_output(whole, back)) << "run=" << run;
    }
  }
}

TEST(MarginalStates, EveryFieldBrokenAloneIsRefusedByName) {
  const chain_snapshot good = vantorel::snapshot_of(make(60, 37));
  // The undamaged snapshot must pass first, or the refusals below would prove nothing about the
  // breaks.
  ASSERT_EQ(refused_field(good), "(accepted)");
  for (const std::string& name : good.names) {
    const vantorel::state_field& f = *vantorel::find_state_field(name);
    const field_value& value = good.fields.at(name);
    // An empty field has no first or last value to damage, so it skips the breaks that index into
    // its contents.
    const bool empty = value.numbers.empty() && value.texts.empty() &&
                       value.words.empty();
    // Growing one of a set of parallel lists can put the blame on its partner: a longer
    // mode_note_component, for one, is refused as mode_note_text in the next test. Fields of these
    // shapes therefore skip the extra-value break.
    const bool sets_length = f.shape == vantorel::field_shape::window ||
                             f.shape == vantorel::field_shape::notes;
    std::vector<std::pair<std::string, std::function<void(field_value&)>>>
        breaks;
    breaks.push_back({"wrong type", [](field_value& v) {
                        v.fault = "is a list of length 1";
                      }});
    if (f.type == vantorel::field_type::text && !empty) {
      breaks.push_back({"odd text", [](field_value& v) { v.texts[0] = "x"; }});
    } else if (f.type == vantorel::field_type::words) {
      // The length of 624 words is right for a Mersenne Twister, but an all-zero state maps to
      // itself and would yield zeros forever, so the contents must be checked as well as the size.
      breaks.push_back({"zeros", [](field_value& v) {
                          v.words.assign(624, 0u);
                        }});
    } else if (!empty) {
      // NaN goes in the first value and infinity in the last, so a check that looks at only one
      // end is caught.
      breaks.push_back({"NaN", [](field_value& v) { v.numbers[0] = NAN; }});
      breaks.push_back({"Inf", [](field_value& v) {
                          v.numbers.back() = HUGE_VAL;
                        }});
      if (f.type != vantorel::field_type::real) {
        // Adding 0.5 to a whole number leaves it finite but no longer whole, which only the types
        // other than real must refuse.
        breaks.push_back({"fraction", [](field_value& v) {
                            v.numbers.back() += 0.5;
                          }});
      }
    }
    if (name != "mu_init" && !sets_length) {
      const bool text = f.type == vantorel::field_type::text;
      breaks.push_back({"one more value", [text](field_value& v) {
                          if (v.matrix) {
                            // A matrix grows by a whole row, keeping the value count equal to rows
                            // times cols, so the wrong dimension is the only fault.
                            v.numbers.resize(v.numbers.size() + v.cols);
                            ++v.rows;
                          } else if (!v.words.empty()) {
                            v.words.push_back(1u);
                          } else if (text) {
                            v.texts.push_back("");
                          } else {
                            v.numbers.push_back(0.5);
                          }
                        }});
    }
    breaks.push_back({"transposed", [](field_value& v) {
                        if (v.matrix) {
                          std::swap(v.rows, v.cols);
                          // Swapping the sides of a square matrix changes nothing, so the matrix
                          // flag is dropped instead.
                          if (v.rows == v.cols) v.matrix = false;
                        } else {
                          v.matrix = true;
                          v.rows = 1;
                          // A plain list becomes a 1 x n matrix, with n taken from whichever of
                          // the three containers holds the values.
                          v.cols = std::max(v.numbers.size(),
                                            std::max(v.words.size(),
                                                     v.texts.size()));
                        }
                      }});
    for (const auto& b : breaks) {
      // Each break starts from a fresh copy, so damage never adds up.
      chain_snapshot s = good;
      b.second(s.fields.at(name));
      EXPECT_EQ(refused_field(s), name) << name << ": " << b.first;
    }
    chain_snapshot missing = good;
    // The name stays in the names list while its value is gone.
    missing.fields.erase(name);
    EXPECT_EQ(refused_field(missing), name) << name << ": missing";
  }
}

TEST(MarginalStates, EveryInvariantBrokenAloneIsRefusedByName) {
  using edit = std::function<void(chain_snapshot&)>;
  // The explicit reference return type matters: plain auto would return a copy and the edits would
  // be lost.
  auto at = [](chain_snapshot& s, const char* name) -> std::vector<double>& {
    return s.fields.at(name).numbers;
  };
  struct Case {
    const char* field;
    std::int32_t run;
    edit change;
  };
  // Each case gives the field expected to be blamed, the iterations run first, and the edit. The
  // values sit just past a limit where possible: burnin 61 exceeds the plan of 60; refits 3 at run
  // 10 is one too many, as only those ending iterations 1 and 5 are done; kept 16 at run 37 should
  // be 37 - 20 = 17. In chol, a 5 x 5 factor stored by column, entry 10 lies above the diagonal
  // and entry 6 is on it.
  const std::vector<Case> cases = {
      {"burnin", 0, [&](chain_snapshot& s) { at(s, "burnin")[0] = 61; }},
      {"burnin", 0, [&](chain_snapshot& s) { at(s, "burnin")[0] = -1; }},
      {"sum_sigma", 10, [&](chain_snapshot& s) { at(s, "sum_sigma")[1] = 625; }},
      {"sum_mu", 20, [&](chain_snapshot& s) { at(s, "sum_mu")[0] = -0.5; }},
      {"started", 0, [&](chain_snapshot& s) {
         // Started with nothing run (and the draw it would need).
         chain_snapshot other = vantorel::snapshot_of(make(60, 1));
         at(s, "started")[0] = 1;
         // Borrowing these from a chain that has run once leaves the started flag as the
         // contradiction, instead of a missing draw that could be blamed first.
         for (const char* f : {"centre", "chol", "theta"}) {
           s.fields.at(f) = other.fields.at(f);
         }
       }},
      {"chol", 37, [&](chain_snapshot& s) { at(s, "chol")[5 * 2] = 0.5; }},
      {"chol", 37, [&](chain_snapshot& s) { at(s, "chol")[6] = -0.1; }},
      {"theta", 37, [&](chain_snapshot& s) { at(s, "theta")[3] = 1e300; }},
      {"moves_proposed", 37,
       [&](chain_snapshot& s) { at(s, "moves_proposed")[1] += 1; }},
      {"moves_proposed", 37,
       [&](chain_snapshot& s) { at(s, "moves_proposed")[2] -= 1; }},
      {"moves_proposed", 37,
       [&](chain_snapshot& s) { at(s, "moves_proposed")[5] += 1; }},
      {"moves_accepted", 37, [&](chain_snapshot& s) {
         at(s, "moves_accepted")[4] = at(s, "moves_proposed")[4] + 1;
       }},
      {"window_log_weights", 10, [&](chain_snapshot& s) {
         field_value& w = s.fields.at("window_log_weights");
         field_value& p = s.fields.at("window_points");
         // Grows to 11 entries, one more than the 10 iterations run. Each added weight gets its
         // own column of five coordinates, so the two fields still agree in length and only the
         // total is impossible.
         while (w.numbers.size() <= 10) {
           w.numbers.push_back(-1.0);
           p.numbers.insert(p.numbers.end(), 5, 0.0);
           ++p.cols;
         }
       }},
      {"window_accepted", 10, [&](chain_snapshot& s) {
         at(s, "window_accepted")[0] =
             static_cast<double>(at(s, "window_log_weights").size()) + 1;
       }},
      {"refits", 10, [&](chain_snapshot& s) { at(s, "refits")[0] = 3; }},
      {"hmc_adapt_count", 10, [&](chain_snapshot& s) {
         at(s, "hmc_adapt_count")[0] = at(s, "moves_proposed")[4] + 1;
       }},
      {"pending", 37, [&](chain_snapshot& s) { at(s, "pending")[0] = 18; }},
      {"prob_sum", 37, [&](chain_snapshot& s) { at(s, "prob_sum")[7] += 0.5; }},
      {"prob_current", 37,
       [&](chain_snapshot& s) { at(s, "prob_current")[7] *= 0.5; }},
      {"sum_weight", 37, [&](chain_snapshot& s) { at(s, "sum_weight")[1] += 0.5; }},
      {"order", 37, [&](chain_snapshot& s) { at(s, "order") = {1, 1}; }},
      {"trace_weights", 37,
       [&](chain_snapshot& s) { at(s, "trace_weights")[0] *= 0.5; }},
      {"kept", 37, [&](chain_snapshot& s) { at(s, "kept")[0] = 16; }},
      {"mode_note_text", 37, [&](chain_snapshot& s) {
         // The component list grows without a matching text, and the blame falls on the text
         // field, not on the one edited.
         at(s, "mode_note_component").push_back(1);
       }},
      {"mode_note_component", 37, [&](chain_snapshot& s) {
         // With two components counted from 0, number 2 does not exist. A text is added too, so
         // the lengths match and the number itself is refused.
         at(s, "mode_note_component").push_back(2);
         s.fields.at("mode_note_text").texts.push_back("a note");
       }},
  };
  for (const Case& c : cases) {
    chain_snapshot s = vantorel::snapshot_of(make(60, c.run));
    c.change(s);
    EXPECT_EQ(refused_field(s), c.field) << c.field << " run=" << c.run;
  }
  // A window's proposals and a note are accepted as they come.
  chain_snapshot s = vantorel::snapshot_of(make(60, 10));
  // Makes sure the window holds proposals at run 10, so the acceptance below really covers a
  // filled one.
  ASSERT_FALSE(s.fields.at("window_log_weights").numbers.empty());
  EXPECT_EQ(refused_field(s), "(accepted)");
  // A component of -1 passes although it matches neither component, while 2 is refused above.
  s.fields.at("mode_note_component").numbers.push_back(-1);
  s.fields.at("mode_note_text").texts.push_back("a note");
  EXPECT_EQ(refused_field(s), "(accepted)");
}

TEST(MarginalStates, ARaisedPlanGivesTheLongerChainFromTheStart) {
  const chain longer = make(47, 47);
  // The stops are an unstarted chain, one in warm-up and one that has finished its plan of 30.
  for (std::int32_t run : {0, 11, 30}) {
    chain r = vantorel::restore_chain(y, vantorel::snapshot_of(make(30, run)));
    // The plan must be raised before advancing: the chain stopped at 30 has nothing left to run
    // under its old plan. The request for 100 then ends at 47.
    vantorel::raise_planned_iterations(r, 47);
    vantorel::advance(r, 100);
    EXPECT_TRUE(same_state(vantorel::snapshot_of(r),
                           vantorel::snapshot_of(longer)))
        << "run=" << run;
  }
}

}  // namespace
