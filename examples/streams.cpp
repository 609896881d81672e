// Lazy streams: infinite lists whose tails are cells of the stream type itself.
//
// A Stream<T> is a head and a cell holding the rest. Nothing past what is asked for is ever
// computed: `take` forces as many tails as it needs, `map` and `filter` return at once with their
// first tail still deferred, and the sieve of Eratosthenes stacks one filter per prime found.
//
// Every tail here is built from values (the next number, the stream it filters), never from the
// stream it belongs to, so no cell holds a handle on itself and every cell is freed with its last
// holder. A stream defined through itself (Fibonacci as itself plus its own tail) would be a
// cycle of cells, which reference counting never frees.
#include <kestrane/PropositionalLogic.hpp>

#include <iostream>
#include <vector>

namespace {

using PropositionalLogic::Lazy;

template <class T>
struct Stream {
  T head;
  Lazy<Stream> tail;
};

// from(n): n, n + 1, n + 2, ...
Stream<long> from(long n) {
  return {n, Lazy<Stream<long>>::deferred([n] { return from(n + 1); })};
}

// The first `count` heads; forces count - 1 tails.
template <class T>
std::vector<T> take(const Stream<T>& stream, int count) {
  std::vector<T> heads;
  const Stream<T>* node = &stream;
  while (true) {
    heads.push_back(node->head);
    if (static_cast<int>(heads.size()) >= count) return heads;
    node = &node->tail.force();
  }
}

// f applied to every element, each tail mapped when first forced.
template <class T, class F>
auto map(Stream<T> stream, F f) -> Stream<decltype(f(stream.head))> {
  using U = decltype(f(stream.head));
  U head = f(stream.head);
  return {std::move(head), Lazy<Stream<U>>::deferred([tail = std::move(stream.tail), f] {
            return map(tail.force(), f);
          })};
}

// The elements that satisfy keep; forces the stream up to the first of them.
template <class T, class Keep>
Stream<T> filter(Stream<T> stream, Keep keep) {
  while (!keep(stream.head)) stream = Stream<T>(stream.tail.force());
  return {stream.head, Lazy<Stream<T>>::deferred([tail = std::move(stream.tail), keep] {
            return filter(tail.force(), keep);
          })};
}

// The sieve of Eratosthenes: the head is prime; the rest are the sieve of what it does not divide.
Stream<long> sieve(Stream<long> numbers) {
  const long prime = numbers.head;
  return {prime, Lazy<Stream<long>>::deferred([tail = std::move(numbers.tail), prime] {
            return sieve(filter(tail.force(), [prime](long n) { return n % prime != 0; }));
          })};
}

template <class T>
void print(const char* title, const std::vector<T>& values) {
  std::cout << title << ':';
  for (const T& value : values) std::cout << ' ' << value;
  std::cout << '\n';
}

}  // namespace

int main() {
  const Stream<long> naturals = from(1);
  print("naturals", take(naturals, 10));
  print("squares", take(map(naturals, [](long n) { return n * n; }), 10));
  print("even", take(filter(naturals, [](long n) { return n % 2 == 0; }), 10));

  const std::vector<long> primes = take(sieve(from(2)), 1000);
  print("primes", std::vector<long>(primes.begin(), primes.begin() + 10));
  std::cout << "the 1000th prime: " << primes.back() << '\n';
  return primes.back() == 7919 ? 0 : 1;
}
