// Details of things, repeat rules, upcoming reminders and the calendar feed address.

import { ApiError, request, type Reminder } from './api';

export interface DetailField { name: string; value: string; }
export interface ThingDetails {
  thing_id: number; quantity: number; unit: string | null; purchase_date: string | null;
  price: string | null; currency: string | null; warranty_until: string | null;
  serial_number: string | null; model: string | null; notes: string | null;
  lent_to: string | null; lent_until: string | null; fields: DetailField[];
}
export type DetailsInput = Omit<ThingDetails, 'thing_id'>;
export type RepeatUnit = 'days' | 'weeks' | 'months' | 'years';
export const REPEAT_UNITS: RepeatUnit[] = ['days', 'weeks', 'months', 'years'];
export interface Schedule { thing_id: number; every: number; unit: RepeatUnit; timezone: string; }
export interface UpcomingReminder {
  thing_id: number; thing_title: string; place_id: number; place_path: string[];
  notification_date: string; repeat: { every: number; unit: RepeatUnit } | null;
}
export interface FeedState { active: boolean; created_at?: string; }

const orNull = async <T,>(p: Promise<T>): Promise<T | null> => {
  try {
    return await p;
  } catch (e) {
    if (e instanceof ApiError && e.kind === 'notFound') return null;
    throw e;
  }
};

export const MAX_FIELDS = 50;
export const MAX_FIELD_CHARS = 500;

export const detailsApi = {
  details: (id: number) => request<ThingDetails>('GET', `things/${id}/details`),
  saveDetails: (id: number, body: DetailsInput) => request<ThingDetails>('PUT', `things/${id}/details`, body),
  // Makes the warranty end or the lending due date the thing's reminder.
  remindFrom: (id: number, on: 'warranty_until' | 'lent_until') =>
    request<Reminder>('POST', `things/${id}/details/remind?on=${on}`),

  schedule: (id: number) => orNull(request<Schedule>('GET', `things/${id}/schedule`)),
  saveSchedule: (id: number, every: number, unit: RepeatUnit) =>
    request<Schedule>('PUT', `things/${id}/schedule`, { every, unit }),
  removeSchedule: (id: number) => request<object>('DELETE', `things/${id}/schedule`),
  // With a rule the reminder moves on; without one it is removed (the answer is then {}).
  done: (id: number) => request<Partial<Reminder>>('POST', `things/${id}/schedule/done`),

  upcoming: async (days = 30) =>
    (await request<{ reminders: UpcomingReminder[] }>('GET', `reminders/upcoming?days=${days}`)).reminders ?? [],

  feed: () => request<FeedState>('GET', 'calendar'),
  createFeed: () => request<{ path: string }>('POST', 'calendar'),
  revokeFeed: () => request<object>('DELETE', 'calendar'),
};

// The feed's full address, relative to the page as the API is, so a sub-path behind a proxy works.
export function feedUrl(path: string): string {
  return new URL(path.replace(/^\/+/, ''), document.baseURI).toString();
}

// Calendar apps on phones open webcal: links as "subscribe".
export function webcalUrl(url: string): string {
  return url.replace(/^https?:/, 'webcal:');
}

// "YYYY-MM-DD" as a local date.
export function parseDay(text: string | null): Date | null {
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text ?? '');
  return m ? new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])) : null;
}

export const PRICE_PATTERN = '(0|[1-9][0-9]{0,14})([.][0-9]{1,4})?';
