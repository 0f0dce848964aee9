import { Outlet } from '@tanstack/react-router';
import { ProgressSheet } from './ProgressSheet';
import { Sidebar } from './Sidebar';
import { Titlebar } from './Titlebar';
import { UpdateBanner } from './UpdateBanner';

export function AppLayout() {
  return (
    <div className="app">
      <Titlebar />
      <UpdateBanner />
      <div className="app-body">
        <Sidebar />
        <main className="main">
          <Outlet />
        </main>
      </div>
      <ProgressSheet />
    </div>
  );
}
