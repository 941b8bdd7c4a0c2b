// The reader's view of real-world shapes: attachments with open and save,
// cid: images as data: URLs in the frame, inline text parts, a forwarded
// message and a calendar invitation.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/preact";
import { gmailResource } from "../../testing/gmailResource";
import { AttachmentHostContext, type AttachmentHost } from "./attachmentHost";
import { FRAME_POLICY } from "./frameDocument";
import { MessageView } from "./MessageView";
import { ReaderHostContext, type ReaderHost } from "./readerHost";

const readerHost: ReaderHost = { openUrl: async () => {}, writeClipboard: async () => {} };

function setup(fixture: string, overrides: Partial<AttachmentHost> = {}) {
  const { message, attachments } = gmailResource(readFileSync(join(__dirname, "../../data/mime/fixtures", fixture)), "m7");
  const calls: string[] = [];
  const host: AttachmentHost = {
    fetchAttachment: async (messageId, attachmentId, _size, onProgress) => {
      calls.push(`fetch ${messageId} ${attachmentId}`);
      onProgress?.(0.5);
      const bytes = attachments.get(attachmentId);
      if (!bytes) throw new Error("Gmail API error: 400 Bad Request");
      return bytes.toString("base64url");
    },
    chooseSavePath: async (fileName) => {
      calls.push(`choose ${fileName}`);
      return { ticket: "t1", fileName: `chosen-${fileName}` };
    },
    saveAttachment: async (ticket, data) => void calls.push(`save ${ticket} ${data}`),
    openAttachment: async (fileName, data) => void calls.push(`open ${fileName} ${data}`),
    ...overrides,
  };
  const view = render(
    <ReaderHostContext.Provider value={readerHost}>
      <AttachmentHostContext.Provider value={host}>
        <MessageView message={message} />
      </AttachmentHostContext.Provider>
    </ReaderHostContext.Provider>,
  );
  return { view, calls, attachments };
}

afterEach(cleanup);

describe("message content in the reader", () => {
  it("lists attachments with a badge, name and size, and fetches nothing until asked", () => {
    const { view, calls } = setup("windows-1251-mixed-attachment.eml");
    const items = [...view.container.querySelectorAll(".attachment-open")].map((item) => item.textContent);
    expect(items).toEqual(["PDFinvoice-42.pdf39 B", "IMGфото.jpg12 B"]);
    expect(calls).toEqual([]);
  });

  it("opens an attachment with the bytes of the attachments endpoint", async () => {
    const { calls, attachments } = setup("windows-1251-mixed-attachment.eml");
    fireEvent.click(screen.getByText("invoice-42.pdf"));
    const pdf = [...attachments.values()][0].toString("base64url");
    await waitFor(() => expect(calls).toEqual(["fetch m7 att-m7-1", `open invoice-42.pdf ${pdf}`]));
  });

  it("asks for the save location first, then fetches and saves, and says where", async () => {
    const { calls } = setup("windows-1251-mixed-attachment.eml");
    fireEvent.click(screen.getAllByText("Save")[1]);
    await screen.findByText("Saved as chosen-фото.jpg");
    expect(calls.map((call) => call.split(" ").slice(0, 2).join(" "))).toEqual(["choose фото.jpg", "fetch m7", "save t1"]);
  });

  it("does nothing more when the save dialog is cancelled", async () => {
    const { calls } = setup("windows-1251-mixed-attachment.eml", { chooseSavePath: async () => null });
    fireEvent.click(screen.getAllByText("Save")[0]);
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect(calls).toEqual([]);
    expect(document.querySelector(".attachment-status")).toBeNull();
  });

  it.each([
    ["the host refuses", { saveAttachment: async () => Promise.reject("Couldn't save invoice-42.pdf: Permission denied") }, "Couldn't save invoice-42.pdf: Permission denied"],
    ["the fetch fails", { fetchAttachment: async () => Promise.reject(new Error("Gmail API error: 500")) }, "Couldn't save invoice-42.pdf: Gmail API error: 500"],
  ])("shows the error when %s", async (_, overrides, text) => {
    setup("windows-1251-mixed-attachment.eml", overrides);
    fireEvent.click(screen.getAllByText("Save")[0]);
    expect((await screen.findByRole("alert")).textContent).toBe(text);
  });

  it("shows progress while a large file comes in", async () => {
    let finish: (data: string) => void = () => {};
    setup("windows-1251-mixed-attachment.eml", {
      fetchAttachment: (_m, _a, _s, onProgress) =>
        new Promise((resolve) => {
          onProgress?.(0.42);
          finish = resolve;
        }),
    });
    fireEvent.click(screen.getAllByText("Save")[0]);
    expect((await screen.findByRole("status")).textContent).toBe("Saving… 42%");
    finish("AAAA");
    await screen.findByText("Saved as chosen-invoice-42.pdf");
  });

  it("puts cid: images into the frame as data: URLs and does not list them", async () => {
    const { view, calls } = setup("related-cid-image.eml");
    expect(view.container.querySelector(".attachment-list")).toBeNull();
    await waitFor(() => expect(view.container.querySelector("iframe")).toBeTruthy());
    const srcdoc = view.container.querySelector("iframe")!.getAttribute("srcdoc")!;
    expect(srcdoc).toContain('src="data:image/png;base64,iVBORw0KGgo');
    expect(srcdoc).not.toContain("cid:");
    expect(calls).toEqual(["fetch m7 att-m7-1"]);
    expect(FRAME_POLICY).toMatch(/(^|; )img-src [^;]*\bdata:/);
  });

  it("shows a cid: image labelled only as bytes by its file name's type, and lists a cid: file that is no image", async () => {
    const { view } = setup("related-cid-octet-stream.eml");
    await waitFor(() => expect(view.container.querySelector("iframe")).toBeTruthy());
    expect(view.container.querySelector("iframe")!.getAttribute("srcdoc")).toContain('src="data:image/png;base64,iVBORw0KGgo');
    expect([...view.container.querySelectorAll(".attachment-name")].map((name) => name.textContent)).toEqual(["terms.pdf"]);
  });

  it("shows a text part with a file name and inline disposition as text, in its charset", async () => {
    const { view } = setup("inline-text-part.eml");
    expect(view.container.querySelector(".message-inline-name")!.textContent).toBe("notes.txt");
    await waitFor(() => expect(view.container.querySelectorAll(".message-text")[1].textContent).toBe("1. Café\r\n2. Crème\r\n"));
    expect(view.container.querySelector(".attachment-list")).toBeNull();
  });

  it("shows a forwarded message with its headers and body, after the sender's own text", () => {
    const { view } = setup("forwarded-rfc822.eml");
    const texts = [...view.container.querySelectorAll(".message-text")].map((block) => block.textContent);
    expect(texts[0]).toContain("See below, forwarding Ada's note.");
    const forwarded = view.container.querySelector(".message-forwarded")!;
    expect(forwarded.textContent).toContain("From:Ada Lovelace <ada@example.org>");
    expect(forwarded.textContent).toContain("Subject:Trip plans");
    expect(forwarded.querySelector(".message-text")!.textContent).toBe("We leave at 8 from the café.\r\n");
  });

  it("lists a calendar invitation with its summary instead of showing iCalendar text", () => {
    const { view } = setup("calendar-invite.eml");
    expect(view.container.textContent).not.toContain("BEGIN:VCALENDAR");
    const first = view.container.querySelector(".attachment-open")!;
    expect(first.querySelector(".attachment-badge")!.textContent).toBe("CAL");
    expect(first.querySelector(".attachment-summary")!.textContent).toMatch(/^Weekly sync, planning · /);
  });

  it("says an encrypted message cannot be read, above its encrypted part, instead of an empty body", () => {
    const { view } = setup("pgp-encrypted.eml");
    expect(view.container.querySelector(".message-notice")!.textContent).toMatch(/^This message is encrypted with OpenPGP\./);
    expect(view.container.querySelector(".attachment-name")!.textContent).toBe("encrypted.asc");
    expect(view.container.textContent).not.toContain("Version: 1");
  });

  it("opens a file uuencoded into the text with its own bytes, fetching nothing", async () => {
    const { view, calls } = setup("uuencoded-plain.eml");
    expect(view.container.querySelector(".message-text")!.textContent).not.toMatch(/^M|begin 644 notes/m);
    fireEvent.click(screen.getByText("hello.txt"));
    const bytes = Buffer.from("Hello from 1994!\nSecond line of the file.\n").toString("base64url");
    await waitFor(() => expect(calls).toEqual([`open hello.txt ${bytes}`]));
  });

  it("lists the files of a winmail.dat instead of it, read once its bytes are here, and opens one with its own bytes", async () => {
    const { view, calls } = setup("outlook-winmail-dat.eml");
    expect(view.container.querySelector(".attachment-name")!.textContent).toBe("winmail.dat");
    await waitFor(() => expect([...view.container.querySelectorAll(".attachment-name")].map((name) => name.textContent)).toEqual(["Agenda for Monday.txt"]));
    fireEvent.click(screen.getByText("Agenda for Monday.txt"));
    const bytes = Buffer.from("Agenda: budget, hiring.\r\n").toString("base64url");
    await waitFor(() => expect(calls).toEqual(["fetch m7 att-m7-1", `open Agenda for Monday.txt ${bytes}`]));
  });

  it("keeps a winmail.dat listed after the files read from it when it holds more than files (an attached message)", async () => {
    const { view } = setup("outlook-winmail-attached-message.eml");
    await waitFor(() =>
      expect([...view.container.querySelectorAll(".attachment-name")].map((name) => name.textContent)).toEqual(["AGENDA~1.TXT", "winmail.dat"]),
    );
  });

  it("keeps a winmail.dat listed as itself when it holds no files or cannot be fetched", async () => {
    const { view, calls } = setup("outlook-winmail-dat.eml", { fetchAttachment: async () => Promise.reject(new Error("Gmail API error: 500")) });
    await new Promise((resolve) => setTimeout(resolve, 10));
    expect([...view.container.querySelectorAll(".attachment-name")].map((name) => name.textContent)).toEqual(["winmail.dat"]);
    expect(calls).toEqual([]);
  });

  it("shows a bounce's delivery status as text under the explanation", async () => {
    const { view } = setup("bounce-report.eml");
    expect(view.container.querySelector(".message-inline-name")!.textContent).toBe("delivery-status.txt");
    await waitFor(() => expect(view.container.querySelectorAll(".message-text")[1].textContent).toContain("Status: 5.1.1"));
    expect(view.container.querySelector(".attachment-list")).toBeNull();
  });
});
