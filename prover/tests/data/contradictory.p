fof(a, axiom, a).
fof(not_a, axiom, ~a).
