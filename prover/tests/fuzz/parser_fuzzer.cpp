// Fuzzes both parsers: any bytes give a formula or one of the two documented exceptions, never a
// crash; a plain formula printed and read again is the same formula. The first byte chooses the
// syntax.
#include <kestrane/prover/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrane::prover;
  if (size == 0) return 0;
  const bool tptp = data[0] & 1;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  FormulaStore store;
  try {
    if (tptp) {
      Problem p = parse_tptp(store, text, "fuzz");
      (void)p.sequent(store);
    } else {
      Formula f = parse_plain(store, text);
      if (parse_plain(store, to_string(f)) != f) std::abort();
    }
  } catch (const ParseError&) {
  } catch (const UnsupportedInput&) {
  }
  return 0;
}
