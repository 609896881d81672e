fof(a, axiom, a).
fof(rule, hypothesis, (a => b)).
fof(goal, conjecture, b).
