include('/etc/passwd').
fof(goal, conjecture, a).
