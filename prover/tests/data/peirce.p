% Peirce's law with its premise as an axiom: not intuitionistically valid.
fof(premise, axiom, ((a => b) => a)).
fof(goal, conjecture, a).
