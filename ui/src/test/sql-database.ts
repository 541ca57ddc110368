/**
 * A fresh in-memory SQLite behind the shared fake bridge: the database client
 * forgets its old connection, and every "plugin:sql|..." command the bridge
 * has no handler for runs on the new database.
 */
import { resetDatabaseForTests } from "@/lib/database/client";
import { fakeBridge } from "@/test/bridge-fake";
import { createSqlFake, type SqlFake } from "@/test/sql-fake";

export async function installSqlDatabase(): Promise<SqlFake> {
  resetDatabaseForTests();
  const sql = await createSqlFake();
  fakeBridge.fallback = (command, args) => sql.handle(command, args);
  return sql;
}
