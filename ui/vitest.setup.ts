import { configure } from "@testing-library/react";

// findBy… and waitFor give a state this long to arrive: a lazily loaded view on a
// loaded machine can take longer than the library's one second.
configure({ asyncUtilTimeout: 10_000 });
