-- When a user's name or password last changed through the service. A token issued up to that
-- second no longer counts. A table of its own, so the user table and what is read from it stay
-- as they are; a user's row goes with the user.
CREATE TABLE IF NOT EXISTS user_credentials_changed (
    user_id    bigint PRIMARY KEY REFERENCES "user" (id) ON DELETE CASCADE,
    changed_at timestamptz NOT NULL
);
