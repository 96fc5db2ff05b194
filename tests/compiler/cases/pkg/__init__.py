from pkg.sub.mod import VALUE
