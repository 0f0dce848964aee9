// Screens still to be built show their place in the route tree only.
export function Placeholder({ name }: { name: string }) {
  return (
    <section className="screen" data-screen={name}>
      <h1>{name}</h1>
    </section>
  );
}

export function OnboardPlaceholder({ name }: { name: string }) {
  return (
    <div className="onboard" data-screen={name}>
      <header className="drag-region">
        <span className="logo">kelva</span>
      </header>
      <div className="content">
        <h1>{name}</h1>
      </div>
    </div>
  );
}
