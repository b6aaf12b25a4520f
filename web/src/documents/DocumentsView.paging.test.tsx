import { render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { viewWorld } from "../test/actionRunner";
import { documentView } from "../test/records";
import { DocumentsView } from "./DocumentsView";

// Pages of three instead of 500, so a full page is quick to draw.
vi.mock("./documentsModel", async (original) => ({ ...(await original<object>()), LIST_LIMIT: 3 }));

const world = viewWorld();

describe("documents paged from the core", () => {
  it("loads older documents of a filtered list on request, until a page is not full", async () => {
    const page = [30, 29, 28].map((id) => documentView({ id, number: `RE-${id}` }));
    world.bridge.answer("list_documents", (args: Record<string, unknown>) =>
      args.offset === 3 ? [documentView({ id: 1, number: "RE-1" })] : page,
    );
    render(<DocumentsView {...world.shell.props} sessionFilter={null} />);
    await screen.findAllByTestId("document-row");
    await userEvent.click(screen.getByRole("button", { name: "Rechnungen" }));
    await userEvent.click(await screen.findByRole("button", { name: "Ältere laden" }));
    await waitFor(() => expect(screen.getAllByTestId("document-row")).toHaveLength(4));
    expect(world.bridge.callsOf("list_documents")).toEqual([
      { limit: 3 },
      { limit: 3, kind: "invoice" },
      { limit: 3, kind: "invoice", offset: 3 },
    ]);
    expect(screen.queryByRole("button", { name: "Ältere laden" })).toBeNull();
  });
});
