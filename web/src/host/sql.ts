import { invoke } from './core';

/** A value as it travels to the host: every number is bound as a 64-bit float. */
export type SqlValue = string | number | null;

export interface QueryResult {
  rowsAffected: number;
  lastInsertId: number;
}

/** A handle on one database the host has opened; it names it by the string `sql.load` answered. */
export class Database {
  readonly path: string;

  private constructor(path: string) {
    this.path = path;
  }

  /** Opens (and on first use creates) the database named by a connection string such as "sqlite:tolmi.db". */
  static async load(connection: string): Promise<Database> {
    return new Database(await invoke<string>('sql.load', { db: connection }));
  }

  /** Runs one statement that returns no rows. */
  async execute(query: string, values: SqlValue[] = []): Promise<QueryResult> {
    const reply = await invoke<unknown>('sql.execute', { db: this.path, query, values });
    // The host answers [rows affected, last inserted row id].
    const [rowsAffected, lastInsertId] = Array.isArray(reply) ? reply : [];
    return { rowsAffected: Number(rowsAffected ?? 0), lastInsertId: Number(lastInsertId ?? 0) };
  }

  /** Runs one query and resolves with its rows, each keyed by column name. */
  select<Row>(query: string, values: SqlValue[] = []): Promise<Row[]> {
    return invoke<Row[]>('sql.select', { db: this.path, query, values });
  }
}
