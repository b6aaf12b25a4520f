import { configure } from "@testing-library/react";

// Waits for the page as long as a loaded machine needs: several builds may share it, and
// the settings dialog renders all its categories at once.
configure({ asyncUtilTimeout: 5_000 });
