// The demo account: a few hundred threads made by code from a fixed seed, so every run (and
// every test) sees the same mailbox, dated relative to the moment it is made. All names,
// brands and texts here are invented; the domains are reserved example domains.

import type { DeliverInput, Mailbox } from "./mailbox";

function mulberry32(seed: number): () => number {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

interface Person {
  name: string;
  email: string;
}

const PEOPLE: Person[] = [
  { name: "Zoë Castellanos", email: "zoe.castellanos@example.org" },
  { name: "Jürgen Weiß", email: "juergen.weiss@example.net" },
  { name: "Aiko Tanaka (田中 愛子)", email: "aiko.tanaka@example.com" },
  { name: "Olúwasẹ́un Adébáyọ̀", email: "seun.adebayo@example.org" },
  { name: "Élodie Marchand", email: "elodie@marchand.example" },
  { name: "Nguyễn Thị Lan", email: "lan.nguyen@example.net" },
  { name: "Ольга Смирнова", email: "olga.smirnova@example.com" },
  { name: "Priya Raghunathan", email: "priya.r@example.org" },
  { name: "Tomás Ó Briain", email: "tomas.obriain@example.net" },
  { name: "Marcus Hale", email: "marcus.hale@example.com" },
  { name: "Ingrid Solberg", email: "ingrid.solberg@example.org" },
  { name: "Dev Malhotra", email: "dev@malhotra.example" },
  { name: "Hannah Okafor", email: "hannah.okafor@example.com" },
  { name: "Felix Brandt", email: "felix.brandt@example.net" },
  { name: "Sofía Delgado", email: "sofia.delgado@example.org" },
  { name: "Wen Li (李雯)", email: "wen.li@example.com" },
  { name: "Kwame Mensah", email: "kwame.mensah@example.net" },
  { name: "Mira Kovačević", email: "mira.kovacevic@example.org" },
];

const PERSONAL_TOPICS: Array<{ subject: string; lines: string[] }> = [
  { subject: "Dinner on Friday?", lines: ["Are you free for dinner on Friday? I found a little place near the river that does grilled fish.", "Friday works. 7:30?", "Perfect, I'll book a table for two. See you there!", "Running ten minutes late, order me something with lemon."] },
  { subject: "Photos from the hike", lines: ["I finally sorted the photos from Saturday. The one at the ridge came out better than I hoped.", "These are lovely! Can you send the full-size version of the ridge one?", "Sent it over. Printing it for the hallway?"] },
  { subject: "Quick question about the lease", lines: ["Do you know whether the lease renewal needs both signatures or just one?", "Both, I think. The agent said we can sign digitally.", "Great, I'll forward the link."] },
  { subject: "Draft of the harbour proposal", lines: ["Attached thoughts on the harbour proposal. Section three still feels thin — the costings need another pass.", "Agree on section three. I can rework the numbers tomorrow morning.", "Thanks. Let's aim to send it to the committee on Thursday.", "Numbers are in. Total came down by about 8% once we dropped the second crane.", "Brilliant. Sending it now."] },
  { subject: "Birthday plans for Mum 🎂", lines: ["Mum's birthday is on the 14th. Shall we do the garden lunch again?", "Yes! I'll bring the cake this time.", "I'll handle the flowers and the playlist."] },
  { subject: "Book club: next pick", lines: ["We need a pick for next month. Nominations by Sunday, please.", "I nominate something short — last month nearly broke us.", "Seconded. Under 300 pages."] },
  { subject: "Moving the sofa", lines: ["Could you help me move the sofa on Saturday morning? Coffee and pastries included.", "Only if the pastries are from the corner bakery.", "Deal."] },
  { subject: "Über das Treffen nächste Woche", lines: ["Können wir das Treffen auf Mittwoch verschieben? Dienstag ist bei mir schwierig.", "Mittwoch passt mir gut. Gleiche Uhrzeit?", "Ja, 10 Uhr. Bis dann!"] },
  { subject: "Recipe you asked for", lines: ["Here's the lentil soup recipe: onions, carrots, red lentils, cumin, a bay leaf, and lemon at the end. Don't skip the lemon."] },
  { subject: "Are we still on for the climbing gym?", lines: ["Still on for Tuesday at the climbing gym?", "Yes, but I might be a bit sore from yoga.", "Then we'll stick to the easy wall."] },
  { subject: "Rückfrage zur Rechnung", lines: ["Kurze Rückfrage: Ist die Rechnung vom März schon bezahlt?", "Ja, am 28. überwiesen."] },
  { subject: "Conference talk — feedback welcome", lines: ["I've put my conference talk slides in the shared folder. Honest feedback welcome, especially on the demo part.", "Slide 14 is doing too much. Split it into two.", "Good call. Also trimmed the intro.", "Much tighter now. You're going to do great."] },
  { subject: "Garden allotment waiting list", lines: ["Good news — we've reached the top of the allotment waiting list! Plot 17 is ours from April."] },
  { subject: "お土産ありがとう", lines: ["先日はお土産をありがとうございました。とても美味しかったです！", "喜んでもらえてよかったです。"] },
  { subject: "Spare key", lines: ["I left the spare key with the neighbour at number 12, in case you get back before me."] },
];

interface Brand {
  name: string;
  domain: string;
  category: "CATEGORY_PROMOTIONS" | "CATEGORY_UPDATES";
  unsubscribe: "both" | "mailto" | "https";
  dark: boolean;
  headlines: string[];
}

const BRANDS: Brand[] = [
  { name: "The Weekly Tide", domain: "weeklytide.example", category: "CATEGORY_UPDATES", unsubscribe: "both", dark: false, headlines: ["Rising seas, falling costs", "The quiet return of the ferry", "What the coast remembers", "Five harbours worth a detour"] },
  { name: "Fernhill Outdoor Co.", domain: "fernhill.example", category: "CATEGORY_PROMOTIONS", unsubscribe: "https", dark: false, headlines: ["New season jackets are here", "30% off trail shoes this weekend", "Pack lighter: our ultralight range", "Last chance: winter clearance"] },
  { name: "Bytecraft Digest", domain: "bytecraft.example", category: "CATEGORY_UPDATES", unsubscribe: "both", dark: true, headlines: ["Compilers, caches and coffee", "This week in systems programming", "Ten small tools we love", "A gentle guide to lock-free queues"] },
  { name: "Copperleaf Coffee", domain: "copperleaf.example", category: "CATEGORY_PROMOTIONS", unsubscribe: "mailto", dark: true, headlines: ["Meet our new Ethiopian roast", "Your subscription ships Monday", "Brew better at home", "Free grinder with annual plans"] },
  { name: "Northwind Rail", domain: "northwind-rail.example", category: "CATEGORY_UPDATES", unsubscribe: "https", dark: false, headlines: ["Timetable changes from next month", "Travel more for less with a railcard", "Scenic routes for spring"] },
  { name: "Quillpost Stationery", domain: "quillpost.example", category: "CATEGORY_PROMOTIONS", unsubscribe: "both", dark: false, headlines: ["Notebooks made to last", "Fountain pen week", "Paper, but make it recycled"] },
  { name: "Le Petit Marché", domain: "petitmarche.example", category: "CATEGORY_PROMOTIONS", unsubscribe: "both", dark: false, headlines: ["Fromages d'été : notre sélection", "Les fraises sont arrivées", "Recettes pour un dîner léger"] },
];

function slug(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, "-").replace(/^-|-$/g, "");
}

function escapeHtml(text: string): string {
  return text.replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" })[c]!);
}

function newsletterHtml(brand: Brand, headline: string, issue: number, assetBase: string, paragraphs: string[]): string {
  const bannerSlug = slug(brand.name);
  const panel = brand.dark
    ? `<tr><td style="background:#15171c;color:#e6e4df;padding:28px 32px;font-family:Helvetica,Arial,sans-serif">
<h2 style="margin:0 0 8px;color:#ffffff;font-size:18px">Reader favourite</h2>
<p style="margin:0;line-height:1.6">${escapeHtml(paragraphs[1] ?? paragraphs[0]!)}</p>
<p style="margin:16px 0 0"><a href="https://${brand.domain}/read/${issue}" style="color:#8ab4f8">Read the full story &rarr;</a></p></td></tr>`
    : `<tr><td style="background:#f6f3ec;padding:24px 32px;font-family:Helvetica,Arial,sans-serif;color:#333">
<p style="margin:0;line-height:1.6">${escapeHtml(paragraphs[1] ?? paragraphs[0]!)}</p></td></tr>`;
  return `<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width">
<title>${escapeHtml(headline)}</title>
<style>a{color:#1a5fb4} @media (max-width:620px){.wrap{width:100%!important}}</style></head>
<body style="margin:0;padding:0;background:#eceae4">
<div style="display:none;max-height:0;overflow:hidden;color:#fefefe;font-size:1px">${escapeHtml(paragraphs[0]!.slice(0, 90))} &zwnj;&nbsp;&zwnj;&nbsp;</div>
<table role="presentation" width="100%" cellpadding="0" cellspacing="0" style="background:#eceae4"><tr><td align="center" style="padding:24px 0">
<table role="presentation" class="wrap" width="600" cellpadding="0" cellspacing="0" style="background:#ffffff;border-radius:6px;overflow:hidden">
<tr><td style="padding:8px 32px;font:11px Helvetica,Arial,sans-serif;color:#fdfdfd;background:#ffffff">Trouble reading? <a href="https://${brand.domain}/view/${issue}" style="color:#fcfcfc">View it in your browser</a></td></tr>
<tr><td><img src="${assetBase}/banner-${bannerSlug}.png" width="600" height="160" alt="${escapeHtml(brand.name)}" style="display:block;width:100%;height:auto"></td></tr>
<tr><td style="padding:28px 32px 8px;font-family:Georgia,serif;color:#1d1d1d">
<p style="margin:0 0 6px;font:12px Helvetica,Arial,sans-serif;letter-spacing:.08em;text-transform:uppercase;color:#8a8a8a">${escapeHtml(brand.name)} &middot; No. ${issue}</p>
<h1 style="margin:0 0 16px;font-size:28px;line-height:1.2">${escapeHtml(headline)}</h1>
${paragraphs.map((p) => `<p style="margin:0 0 14px;font-size:16px;line-height:1.6">${escapeHtml(p)}</p>`).join("\n")}
<p style="margin:20px 0"><a href="https://${brand.domain}/go/${issue}" style="display:inline-block;background:#1a5fb4;color:#ffffff;padding:12px 22px;border-radius:4px;text-decoration:none;font-family:Helvetica,Arial,sans-serif">Read more</a></p>
</td></tr>
${panel}
<tr><td style="padding:20px 32px;font:12px/1.5 Helvetica,Arial,sans-serif;color:#8a8a8a">
You are receiving this because you subscribed at ${brand.domain}.<br>
<a href="https://${brand.domain}/preferences" style="color:#8a8a8a">Preferences</a> &middot; <a href="https://${brand.domain}/unsubscribe?issue=${issue}" style="color:#8a8a8a">Unsubscribe</a></td></tr>
</table></td></tr></table>
<img src="${assetBase}/pixel.gif?b=${bannerSlug}&amp;i=${issue}" width="1" height="1" alt="" style="display:block;border:0">
</body></html>`;
}

const NEWSLETTER_PARAGRAPHS = [
  "This week we look at the small changes that add up: a new timetable, a better kettle, a route you have walked a hundred times but never really seen.",
  "Our readers wrote in by the hundreds after last issue. The most common question: where do we start? The honest answer is anywhere, as long as you start.",
  "We spent a month testing the options so you don't have to. The results surprised us, and one of the cheapest picks came out on top.",
  "A long read for the weekend: the history of a harbour town told through its lighthouse keepers' logbooks.",
  "Plus: a reader's recipe for cardamom buns, a map of quiet benches, and the answer to last week's puzzle.",
];

const NOTIFICATIONS = [
  { from: { name: "Harbor CI", email: "ci@builds.harbor.example" }, subject: (n: number) => `[harbor/main] Build #${n} passed`, body: (n: number) => `Build #${n} of harbor/main passed in 4m 12s.\n\nAll 1,284 tests passed.\n\nView the build: https://builds.harbor.example/main/${n}` },
  { from: { name: "Parcelhub", email: "tracking@parcelhub.example" }, subject: (n: number) => `Your parcel PH${100200 + n} is on its way`, body: (n: number) => `Good news! Parcel PH${100200 + n} has left our depot and should arrive within 2 working days.\n\nTrack it at https://parcelhub.example/t/PH${100200 + n}` },
  { from: { name: "Cityline Bank", email: "no-reply@alerts.cityline.example" }, subject: () => "Your statement is ready", body: () => "Your monthly statement is now available in online banking. For your security we never include account details in email." },
  { from: { name: "Calendar", email: "calendar-notification@example.com" }, subject: (n: number) => `Reminder: Team sync @ ${9 + (n % 6)}:00`, body: (n: number) => `Team sync\nWhen: ${9 + (n % 6)}:00 – ${9 + (n % 6)}:30\nWhere: Room Kestrel / video link in the invite\n\nYou are receiving this reminder because you are an attendee.` },
];

const SOCIAL = [
  (p: Person) => ({ subject: `${p.name} mentioned you in a comment`, text: `${p.name} mentioned you: "Have you seen this? Reminded me of our trip last year."\n\nReply on Circlely: https://circlely.example/c/${slug(p.name)}` }),
  (p: Person) => ({ subject: `${p.name} wants to connect`, text: `${p.name} would like to add you to their professional network.\n\nAccept: https://linkwork.example/i/${slug(p.name)}` }),
  (p: Person) => ({ subject: `New photo from ${p.name}`, text: `${p.name} shared a new photo in the album "Weekend".\n\nSee it: https://circlely.example/p/${slug(p.name)}` }),
];

const FORUM_TOPICS = [
  "Proposal: drop support for the legacy config format",
  "Release 2.4.0-rc1 is out — please test",
  "Flaky test in the scheduler suite",
  "Question: how do people run the benchmarks locally?",
  "[RFC] A smaller default thread pool",
  "Meetup in Lisbon — who's in?",
];

const FORUM_REPLIES = [
  "+1 from me. The migration path looks reasonable.",
  "I tested this on my laptop and it works, but the first run is slow.",
  "Could we keep a compatibility shim for one more release?",
  "Thanks for raising this. I've opened a ticket to track it.",
  "Same here, it fails roughly one run in twenty.",
  "Works for me on Debian 12 with the default toolchain.",
  "Let's discuss this at the next community call.",
  "Agreed. Let's do it.",
];

// Fills the mailbox with the demo account. `assetBase` is where the fake serves the
// newsletters' images and tracking pixels.
export function seedDemoMailbox(mailbox: Mailbox, context: { assetBase: string; now: number }): void {
  const rand = mulberry32(20240517);
  const pick = <T>(items: readonly T[]): T => items[Math.floor(rand() * items.length)]!;
  const me = `${mailbox.name} <${mailbox.email}>`;
  const now = context.now;

  const labels = {
    receipts: mailbox.createLabel("Receipts", { textColor: "#ffffff", backgroundColor: "#16a765" }).id,
    travel: mailbox.createLabel("Travel", { textColor: "#ffffff", backgroundColor: "#4986e7" }).id,
    harbour: mailbox.createLabel("Work/Harbour", { textColor: "#ffffff", backgroundColor: "#a479e2" }).id,
    family: mailbox.createLabel("Family", { textColor: "#ffffff", backgroundColor: "#f691b2" }).id,
    reading: mailbox.createLabel("Reading list", { textColor: "#000000", backgroundColor: "#fad165" }).id,
    ete: mailbox.createLabel("Été 2024", { textColor: "#ffffff", backgroundColor: "#e07798" }).id,
  };

  // Each thread gets the time of its newest message; older threads spread over four months.
  const plans: Array<{ plan: (latest: number) => void }> = [];
  const add = (plan: (latest: number) => void) => plans.push({ plan });

  const deliver = (input: DeliverInput) => mailbox.deliver(input);
  const addr = (p: Person) => `"${p.name}" <${p.email}>`;

  // Personal conversations, with the user's own replies in SENT.
  for (let round = 0; round < 4; round++) {
    PERSONAL_TOPICS.forEach((topic, ti) => {
      add((latest) => {
        const other = PEOPLE[(ti * 5 + round * 7) % PEOPLE.length]!;
        const count = Math.min(topic.lines.length, 1 + Math.floor(rand() * topic.lines.length));
        const inInbox = round < 2 || rand() < 0.3;
        const unread = round === 0 && rand() < 0.6;
        const starred = rand() < 0.12;
        const extra = topic.subject.includes("Mum") ? [labels.family] : topic.subject.includes("harbour") ? [labels.harbour] : [];
        let threadId: string | undefined;
        let prevId: string | undefined;
        let refs = "";
        const subject = round === 0 ? topic.subject : `${topic.subject}${round === 1 ? "" : ` (${["", "", "again", "part 2"][round]})`}`.trim();
        for (let i = 0; i < count; i++) {
          const mine = i % 2 === 1;
          const date = latest - (count - 1 - i) * (2 * HOUR + Math.floor(rand() * 20 * HOUR));
          const last = i === count - 1;
          const labelIds = mine
            ? ["SENT", ...extra]
            : [...(inInbox ? ["INBOX"] : []), "CATEGORY_PERSONAL", ...(last && unread ? ["UNREAD"] : []), ...(last && starred ? ["STARRED"] : []), ...extra];
          const quoted = i > 0 ? `\n\nOn ${new Date(date - HOUR).toUTCString()}, ${mine ? other.name : mailbox.name} wrote:\n> ${topic.lines[i - 1]}` : "";
          const messageId = mailbox.makeMessageId(date);
          const m = deliver({
            from: mine ? me : addr(other),
            to: mine ? addr(other) : me,
            subject: i === 0 ? subject : `Re: ${subject}`,
            text: `${topic.lines[i]}${quoted}\n\n${mine ? mailbox.name.split(" ")[0] : other.name.split(" ")[0]}`,
            date,
            labelIds,
            messageId,
            ...(threadId ? { threadId } : {}),
            ...(prevId ? { inReplyTo: prevId, references: `${refs} ${prevId}`.trim() } : {}),
            ...(other.email.endsWith("marchand.example") && !mine ? { replyTo: `"Élodie (personal)" <elodie.m@example.net>` } : {}),
          });
          threadId ??= m.threadId;
          if (prevId) refs = `${refs} ${prevId}`.trim();
          prevId = messageId;
        }
      });
    });
  }

  // Newsletters: HTML with banners, near-white text, dark panels and tracking pixels.
  BRANDS.forEach((brand, bi) => {
    for (let issue = 1; issue <= 12; issue++) {
      add((latest) => {
        const headline = brand.headlines[(issue + bi) % brand.headlines.length]!;
        const paragraphs = [0, 1, 2].map((k) => NEWSLETTER_PARAGRAPHS[(issue + k + bi) % NEWSLETTER_PARAGRAPHS.length]!);
        const mailto = `<mailto:unsubscribe+${issue}@${brand.domain}?subject=unsubscribe>`;
        const https = `<https://${brand.domain}/u/${slug(brand.name)}-${(issue * 7919).toString(36)}>`;
        const unsub = brand.unsubscribe === "both" ? `${mailto}, ${https}` : brand.unsubscribe === "mailto" ? mailto : https;
        const html = newsletterHtml(brand, headline, 100 + issue, context.assetBase, paragraphs);
        const textVersion = issue % 3 !== 0;
        deliver({
          from: `"${brand.name}" <news@${brand.domain}>`,
          to: mailbox.email,
          subject: `${headline} — ${brand.name} #${100 + issue}`,
          html,
          ...(textVersion ? { text: `${headline}\n\n${paragraphs.join("\n\n")}\n\nRead more: https://${brand.domain}/go/${100 + issue}\nUnsubscribe: https://${brand.domain}/unsubscribe` } : {}),
          date: latest,
          replyTo: `"${brand.name} Team" <hello@${brand.domain}>`,
          headers: [
            { name: "List-Unsubscribe", value: unsub },
            ...(brand.unsubscribe !== "mailto" ? [{ name: "List-Unsubscribe-Post", value: "List-Unsubscribe=One-Click" }] : []),
            { name: "List-Id", value: `${brand.name} <news.${brand.domain}>` },
            { name: "Precedence", value: "bulk" },
          ],
          labelIds: [
            ...(issue > 4 || rand() < 0.85 ? ["INBOX"] : []),
            brand.category,
            ...(rand() < 0.5 ? ["UNREAD"] : []),
            ...(issue === 3 && bi % 2 === 0 ? [labels.reading, "STARRED"] : []),
          ],
        });
      });
    }
  });

  // Automated notifications; the CI thread is long and most of its snippets repeat.
  add((latest) => {
    let threadId: string | undefined;
    for (let i = 0; i < 24; i++) {
      const n = 4400 + i;
      const failed = i === 9 || i === 17;
      const m = deliver({
        from: `"Harbor CI" <ci@builds.harbor.example>`,
        to: mailbox.email,
        subject: "[harbor/main] Nightly build",
        text: failed
          ? `Nightly build #${n} FAILED.\n\n3 tests failed in scheduler/timeouts.\n\nLog: https://builds.harbor.example/nightly/${n}`
          : "Nightly build passed. All checks green.\n\nNo action needed.",
        date: latest - (23 - i) * DAY,
        labelIds: ["INBOX", "CATEGORY_UPDATES", labels.harbour, ...(i === 23 ? ["UNREAD"] : [])],
        ...(threadId ? { threadId } : {}),
      });
      threadId ??= m.threadId;
    }
  });
  for (let n = 0; n < 44; n++) {
    const kind = NOTIFICATIONS[n % NOTIFICATIONS.length]!;
    add((latest) =>
      deliver({
        from: `"${kind.from.name}" <${kind.from.email}>`,
        to: mailbox.email,
        subject: kind.subject(n),
        text: kind.body(n),
        date: latest,
        labelIds: [...(n < 30 ? ["INBOX"] : []), "CATEGORY_UPDATES", ...(rand() < 0.4 ? ["UNREAD"] : [])],
      }),
    );
  }

  // Social updates.
  for (let n = 0; n < 24; n++) {
    add((latest) => {
      const p = PEOPLE[(n * 3) % PEOPLE.length]!;
      const { subject, text } = SOCIAL[n % SOCIAL.length]!(p);
      deliver({
        from: `"Circlely" <notifications@circlely.example>`,
        to: mailbox.email,
        subject,
        text,
        date: latest,
        labelIds: ["INBOX", "CATEGORY_SOCIAL", ...(rand() < 0.5 ? ["UNREAD"] : [])],
        headers: [{ name: "List-Unsubscribe", value: `<https://circlely.example/settings/email?u=${n}>` }],
      });
    });
  }

  // A mailing list: long threads, Reply-To pointing at the list.
  FORUM_TOPICS.forEach((topic, fi) => {
    add((latest) => {
      const count = 6 + ((fi * 5) % 14);
      let threadId: string | undefined;
      let prevId = "";
      for (let i = 0; i < count; i++) {
        const author = PEOPLE[(fi + i * 4) % PEOPLE.length]!;
        const messageId = mailbox.makeMessageId(latest - (count - i) * 3 * HOUR);
        const m = deliver({
          from: addr(author),
          to: "harbor-dev@lists.harbor.example",
          subject: i === 0 ? topic : `Re: ${topic}`,
          text: i === 0 ? `Hi all,\n\n${topic}. Details below; comments welcome.\n\nThanks,\n${author.name}` : `${FORUM_REPLIES[(fi + i) % FORUM_REPLIES.length]}\n\n-- \n${author.name}`,
          date: latest - (count - 1 - i) * 3 * HOUR,
          replyTo: "harbor-dev@lists.harbor.example",
          messageId,
          ...(prevId ? { inReplyTo: prevId, references: prevId } : {}),
          headers: [
            { name: "List-Id", value: "Harbor developers <harbor-dev.lists.harbor.example>" },
            { name: "List-Unsubscribe", value: "<mailto:harbor-dev-leave@lists.harbor.example>" },
          ],
          labelIds: [...(fi < 4 ? ["INBOX"] : []), "CATEGORY_FORUMS", ...(i === count - 1 && fi % 2 === 0 ? ["UNREAD"] : [])],
          ...(threadId ? { threadId } : {}),
        });
        threadId ??= m.threadId;
        prevId = messageId;
      }
    });
  });

  // Receipts and travel, mostly archived under their labels; one carries a PDF.
  for (let n = 0; n < 26; n++) {
    add((latest) => {
      const shop = pick(["Copperleaf Coffee", "Quillpost Stationery", "Fernhill Outdoor Co.", "Northwind Rail"]);
      const amount = (5 + Math.floor(rand() * 9500) / 100).toFixed(2);
      const isTravel = shop === "Northwind Rail";
      deliver({
        from: `"${shop}" <orders@${slug(shop)}.example>`,
        to: mailbox.email,
        subject: isTravel ? `Your e-ticket: Kingsport → Eastwick, ref NR${7000 + n}` : `Receipt for order #${20110 + n}`,
        text: isTravel
          ? `Thanks for travelling with Northwind Rail.\n\nReference: NR${7000 + n}\nDeparture: 08:42, platform 3\nTotal paid: €${amount}`
          : `Thank you for your order #${20110 + n}.\n\nTotal: €${amount}\nPaid with card ending 4821.`,
        date: latest,
        labelIds: [isTravel ? labels.travel : labels.receipts, "CATEGORY_UPDATES", ...(n < 3 ? ["INBOX"] : [])],
        ...(n === 0
          ? { attachments: [{ filename: `invoice-${20110 + n}.pdf`, mimeType: "application/pdf", data: Buffer.from(`%PDF-1.4\n% demo invoice ${20110 + n}\n%%EOF\n`, "latin1") }] }
          : {}),
      });
    });
  }

  // Summer holiday planning under a non-ASCII label.
  add((latest) =>
    deliver({
      from: addr(PEOPLE[4]!),
      to: me,
      subject: "Vacances d'été : itinéraire ✈️",
      text: "Voici l'itinéraire : Lyon, puis Annecy, puis trois jours à Chamonix. On réserve les trains cette semaine ?",
      date: latest,
      replyTo: `"Élodie (personal)" <elodie.m@example.net>`,
      labelIds: ["INBOX", "CATEGORY_PERSONAL", labels.ete, labels.travel, "UNREAD", "STARRED"],
    }),
  );

  // Mail the user sent without an answer yet.
  for (let n = 0; n < 10; n++) {
    add((latest) => {
      const p = PEOPLE[(n * 7 + 2) % PEOPLE.length]!;
      deliver({
        from: me,
        to: addr(p),
        subject: pick(["Following up", "Notes from today", "Link I mentioned", "Thank you!", "Next steps"]),
        text: `Hi ${p.name.split(" ")[0]},\n\n${pick(["Just following up on our chat.", "Here are my notes from today.", "Here's the link I mentioned: https://example.com/article", "Thanks again for your help this week."])}\n\nBest,\n${mailbox.name.split(" ")[0]}`,
        date: latest,
        labelIds: ["SENT"],
      });
    });
  }

  // A little spam and trash, kept out of normal lists.
  for (let n = 0; n < 6; n++) {
    add((latest) =>
      deliver({
        from: n < 3 ? `"Prize Desk" <winner@prizes.example>` : addr(PEOPLE[n]!),
        to: mailbox.email,
        subject: n < 3 ? "You have been selected!!! Claim now" : "Old thread nobody needs",
        text: n < 3 ? "Congratulations, you are our lucky winner. Send your details to claim." : "This one went to the bin.",
        date: latest,
        labelIds: n < 3 ? ["SPAM", "UNREAD"] : ["TRASH"],
      }),
    );
  }

  // Spread the threads over time, newest first in a shuffled order: the first few minutes
  // apart, then hours, then days, back about four months.
  const order = plans.map((_, i) => i);
  for (let i = order.length - 1; i > 0; i--) {
    const j = Math.floor(rand() * (i + 1));
    [order[i], order[j]] = [order[j]!, order[i]!];
  }
  mailbox.batch(() => {
    order.forEach((planIndex, rank) => {
      const offset = rank < 12 ? (rank + 1) * 7 * MINUTE : rank < 60 ? 2 * HOUR + rank * 3 * HOUR : 7 * DAY + rank * 9 * HOUR;
      plans[planIndex]!.plan(now - offset - Math.floor(rand() * 20 * MINUTE));
    });
    mailbox.renumberInboxByDate();
  });
}
