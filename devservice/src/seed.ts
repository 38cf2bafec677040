// The demo organisation that a fresh data directory (and every reset) starts
// with. The ids are fixed so that a reset gives the same projects and users
// back; everything the service creates later gets a random UUID.
//
// The three users of the demo organisation cover the three acceptance states
// of the legal rule: the current terms version, an older version, none.

/** Terms version that the tracker requires at present. */
export const CURRENT_TERMS_VERSION = "2026.8";

/** Password of every seeded user; see README.md. Stored only as an scrypt hash. */
export const DEMO_PASSWORD = "kestrova-demo";

export interface SeedOrganization {
  id: string;
  name: string;
  slug: string;
}

export interface SeedUser {
  id: string;
  orgId: string;
  email: string;
  fullName: string;
  role: "OWNER" | "ADMIN" | "MEMBER";
  /** Terms version accepted, or null for no acceptance at all. */
  termsVersion: string | null;
  acceptedAt: string | null;
}

export interface SeedTask {
  id: string;
  name: string;
  priority: "LOW" | "MEDIUM" | "HIGH" | "URGENT";
}

export interface SeedProject {
  id: string;
  orgId: string;
  name: string;
  code: string;
  clientName: string | null;
  color: string;
  blurScreenshots: boolean;
  /** null: the project has no interval of its own (the tracker then uses 3). */
  screenshotIntervalMins: number | null;
  /** null: the reply leaves `tasks` out; [] sends an empty list. */
  tasks: SeedTask[] | null;
}

export const DEMO_ORG: SeedOrganization = {
  id: "0b6a3c1e-5d2f-4e8a-9c71-2f4d8e6a1b01",
  name: "Northwind Studio",
  slug: "northwind-studio",
};

/** A second organisation, so that a token used with a foreign organisation id can be refused. */
export const OTHER_ORG: SeedOrganization = {
  id: "7c2e9f40-1a3b-4c5d-8e6f-90a1b2c3d402",
  name: "Oakridge Analytics",
  slug: "oakridge-analytics",
};

export const SEED_ORGS: SeedOrganization[] = [DEMO_ORG, OTHER_ORG];

export const SEED_USERS: SeedUser[] = [
  {
    id: "5f1d2c3b-4a59-4e6d-8f70-a1b2c3d4e511",
    orgId: DEMO_ORG.id,
    email: "amara.okafor@northwind.example",
    fullName: "Amara Okafor",
    role: "OWNER",
    termsVersion: CURRENT_TERMS_VERSION,
    acceptedAt: "2026-08-03T08:15:00.000Z",
  },
  {
    id: "6a2e3d4c-5b6a-4f7e-9081-b2c3d4e5f622",
    orgId: DEMO_ORG.id,
    email: "jonas.lindqvist@northwind.example",
    fullName: "Jonas Lindqvist",
    role: "MEMBER",
    termsVersion: "2025.11",
    acceptedAt: "2025-11-20T14:02:00.000Z",
  },
  {
    id: "7b3f4e5d-6c7b-4081-a192-c3d4e5f60733",
    orgId: DEMO_ORG.id,
    email: "priya.raman@northwind.example",
    fullName: "Priya Raman",
    role: "MEMBER",
    termsVersion: null,
    acceptedAt: null,
  },
  {
    id: "8c405f6e-7d8c-4192-b2a3-d4e5f6071844",
    orgId: OTHER_ORG.id,
    email: "lena.fischer@oakridge.example",
    fullName: "Lena Fischer",
    role: "OWNER",
    termsVersion: CURRENT_TERMS_VERSION,
    acceptedAt: "2026-08-10T09:00:00.000Z",
  },
];

export const SEED_PROJECTS: SeedProject[] = [
  {
    id: "a1000000-0000-4000-8000-000000000001",
    orgId: DEMO_ORG.id,
    name: "Website Redesign",
    code: "WEB",
    clientName: "Halvorsen & Co.",
    color: "#6366f1",
    blurScreenshots: false,
    screenshotIntervalMins: 3,
    tasks: [
      { id: "b1000000-0000-4000-8000-000000000011", name: "Homepage layout", priority: "HIGH" },
      { id: "b1000000-0000-4000-8000-000000000012", name: "Accessibility audit", priority: "MEDIUM" },
      { id: "b1000000-0000-4000-8000-000000000013", name: "Copy review", priority: "LOW" },
    ],
  },
  {
    id: "a1000000-0000-4000-8000-000000000002",
    orgId: DEMO_ORG.id,
    name: "Payroll Migration",
    code: "PAY",
    clientName: "Brightwater Health",
    color: "#ef4444",
    blurScreenshots: true,
    screenshotIntervalMins: 1,
    tasks: [
      { id: "b1000000-0000-4000-8000-000000000021", name: "Data mapping", priority: "URGENT" },
      { id: "b1000000-0000-4000-8000-000000000022", name: "Parallel run", priority: "HIGH" },
    ],
  },
  {
    id: "a1000000-0000-4000-8000-000000000003",
    orgId: DEMO_ORG.id,
    name: "Internal Tools",
    code: "INT",
    clientName: null,
    color: "#10b981",
    blurScreenshots: false,
    screenshotIntervalMins: null,
    tasks: [],
  },
  {
    id: "a1000000-0000-4000-8000-000000000004",
    orgId: DEMO_ORG.id,
    name: "Contract Review",
    code: "LEG",
    clientName: "Marlow Legal",
    color: "#f59e0b",
    blurScreenshots: true,
    screenshotIntervalMins: 0,
    tasks: null,
  },
  {
    id: "a1000000-0000-4000-8000-000000000005",
    orgId: DEMO_ORG.id,
    name: "Mobile App QA",
    code: "QA",
    clientName: "Halvorsen & Co.",
    color: "#0ea5e9",
    blurScreenshots: false,
    screenshotIntervalMins: 1,
    tasks: [
      { id: "b1000000-0000-4000-8000-000000000051", name: "Regression pass", priority: "MEDIUM" },
    ],
  },
  {
    id: "a1000000-0000-4000-8000-000000000006",
    orgId: OTHER_ORG.id,
    name: "Quarterly Report",
    code: "QR",
    clientName: "Oakridge Board",
    color: "#8b5cf6",
    blurScreenshots: false,
    screenshotIntervalMins: 3,
    tasks: [{ id: "b1000000-0000-4000-8000-000000000061", name: "Charts", priority: "LOW" }],
  },
];
