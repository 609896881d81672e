// Writes the runtime prover's proofs of the shared table's theorems
// (logic/tests/support/statement_table.hpp) as C++ definitions over the table's own atoms, so that
// a test can run them beside prove<>'s proofs of the same statements:
//   kestrane-prover-emit-table-proofs OUTPUT.hpp
// Each theorem at index I of the table becomes the namespace
// kestrane_test::statements::emitted::entry_I and the specialisation Emitted<I>, with its
// Statement and theorem(); Emitted<I>::exists is false for the non-theorems. A proof the checker
// rejects, or a theorem the prover misses, is an error: nothing is written and the exit code is 1.
#include "support/statement_table.hpp"

#include <kestrane/prover/parse.hpp>
#include <kestrane/prover/proof_checker.hpp>
#include <kestrane/prover/proof_output.hpp>
#include <kestrane/prover/proof_search.hpp>

#include <cstddef>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

namespace {

using namespace kestrane::prover;
using kestrane_test::statements::Expected;
using kestrane_test::statements::table;

template <class Entry>
void write_entry(std::ostream& out, std::size_t index, const Entry& entry) {
  if (entry.expected != Expected::provable) return;
  FormulaStore store;
  const Sequent sequent{{}, parse_plain(store, entry.text)};
  const Proof proof = find_proof(store, sequent);
  if (const ProofVerdict verdict = check_proof(proof, sequent); !verdict.accepted) {
    throw std::runtime_error(std::string(entry.name) + ": the checker rejects step " +
                             std::to_string(verdict.step) + ": " + verdict.reason);
  }
  const std::string number = std::to_string(index);
  out << "namespace entry_" << number << " {\n\n"
      << proof_cpp_definitions(proof, sequent, std::string(entry.name)) << "}  // namespace entry_"
      << number << "\n\n"
      << "template <>\nstruct Emitted<" << number << "> {\n  static constexpr bool exists = true;\n"
      << "  using Statement = entry_" << number << "::Statement;\n"
      << "  static Statement theorem() { return entry_" << number << "::theorem(); }\n};\n\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestrane-prover-emit-table-proofs OUTPUT.hpp\n";
    return 2;
  }
  std::ostringstream out;
  out << "// Written by kestrane-prover-emit-table-proofs: the runtime prover's proofs of the "
         "shared\n"
         "// table's theorems. Do not edit.\n#pragma once\n\n"
         "#include \"support/statement_table.hpp\"\n\n#include <cstddef>\n\n"
         "namespace kestrane_test::statements::emitted {\n\n"
         "template <std::size_t Index>\nstruct Emitted {\n  static constexpr bool exists = false;\n"
         "};\n\n";
  try {
    [&]<std::size_t... Index>(std::index_sequence<Index...>) {
      (write_entry(out, Index, std::get<Index>(table)), ...);
    }
    (std::make_index_sequence<std::tuple_size_v<std::remove_cvref_t<decltype(table)>>>{});
  } catch (const std::exception& error) {
    std::cerr << "kestrane-prover-emit-table-proofs: " << error.what() << '\n';
    return 1;
  }
  out << "}  // namespace kestrane_test::statements::emitted\n";
  std::ofstream file(argv[1]);
  file << out.str();
  if (!file.flush()) {
    std::cerr << "kestrane-prover-emit-table-proofs: cannot write " << argv[1] << '\n';
    return 1;
  }
  return 0;
}
