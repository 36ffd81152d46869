-- What a household records about a thing beyond its title, repeat rules for its reminder,
-- the calendar feed addresses of the users, and the days whose reminder digest went out.
--
-- Every row that belongs to a thing goes with it (ON DELETE CASCADE): both deletions that remove
-- a thing then remove these rows in their own transaction without knowing about them.

CREATE TABLE IF NOT EXISTS thing_details (
    thing_id       bigint PRIMARY KEY REFERENCES thing (id) ON DELETE CASCADE,
    quantity       bigint NOT NULL DEFAULT 1 CHECK (quantity >= 0),
    unit           text,
    purchase_date  date,
    -- numeric without a scale keeps the digits as written: "1299.90" reads back as "1299.90".
    price          numeric CHECK (price >= 0),
    currency       text CHECK (currency ~ '^[A-Z]{3}$'),
    warranty_until date,
    serial_number  text,
    model          text,
    notes          text,
    lent_to        text,
    lent_until     date,
    -- [{"name": ..., "value": ...}, ...] in the order the household wrote them.
    fields         jsonb NOT NULL DEFAULT '[]'::jsonb CHECK (jsonb_typeof(fields) = 'array'),
    created_at     timestamptz NOT NULL DEFAULT now(),
    updated_at     timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS thing_details_warranty_idx ON thing_details (warranty_until);
CREATE INDEX IF NOT EXISTS thing_details_lent_idx ON thing_details (lent_until);

-- The reminder of the thing (thing_notification) moves on by this rule when it is marked done.
-- The zone is the one the rule was set in: "1 month later" means the same wall-clock time there.
-- The anchor is the series' first date, so that 31 January stays the month's end after February.
CREATE TABLE IF NOT EXISTS thing_schedule (
    thing_id   bigint PRIMARY KEY REFERENCES thing (id) ON DELETE CASCADE,
    every      integer NOT NULL CHECK (every BETWEEN 1 AND 1000),
    unit       text NOT NULL CHECK (unit IN ('days', 'weeks', 'months', 'years')),
    timezone   text NOT NULL DEFAULT 'UTC',
    anchor     timestamptz,
    created_at timestamptz NOT NULL DEFAULT now(),
    updated_at timestamptz NOT NULL DEFAULT now()
);

-- One secret feed address per user. Only the SHA-256 of the secret is kept, so the address can
-- be shown once and never read back from the database.
CREATE TABLE IF NOT EXISTS calendar_feed (
    user_id     bigint PRIMARY KEY REFERENCES "user" (id) ON DELETE CASCADE,
    secret_hash bytea NOT NULL UNIQUE CHECK (octet_length(secret_hash) = 32),
    created_at  timestamptz NOT NULL DEFAULT now()
);

-- One row per local day of the digest. An instance claims the day by inserting it (the key
-- refuses a second claim), so the mail goes out once across restarts and instances; a claim
-- whose holder died is taken over once its lease has run out.
CREATE TABLE IF NOT EXISTS reminder_digest (
    day           date PRIMARY KEY,
    status        text NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'sent', 'empty', 'failed')),
    attempts      integer NOT NULL DEFAULT 0,
    claimed_until timestamptz NOT NULL,
    next_attempt  timestamptz NOT NULL DEFAULT now(),
    -- Addresses that already have the day's mail, so a retry reaches only the others.
    delivered     jsonb NOT NULL DEFAULT '[]'::jsonb,
    last_error    text NOT NULL DEFAULT '',
    sent_at       timestamptz,
    created_at    timestamptz NOT NULL DEFAULT now()
);
